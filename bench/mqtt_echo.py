#!/usr/bin/python3
"""The floor a relay daemon in Python sets: Debian's paho-mqtt, echoing each
command on BASE/relay/N/set as that relay's state, with no board behind it.

Usage: mqtt_echo.py PORT BASE; prints "ready" once it is subscribed.
"""
import socket
import sys

import paho.mqtt.client as mqtt


def main():
    port = int(sys.argv[1])
    base = sys.argv[2]
    states = {}
    # paho 2 asks which callback signatures are meant; paho 1.6 (Debian 12) has no such choice.
    if hasattr(mqtt, "CallbackAPIVersion"):
        client = mqtt.Client(mqtt.CallbackAPIVersion.VERSION1, client_id="tarnwick-bench-python-echo")
    else:
        client = mqtt.Client(client_id="tarnwick-bench-python-echo")

    def on_connect(client, userdata, flags, rc):
        # As tarnwickd does, so that neither side's Nagle holds a state back.
        client.socket().setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        client.subscribe(base + "/relay/+/set", qos=1)

    def on_subscribe(client, userdata, mid, granted_qos):
        print("ready", flush=True)

    def on_message(client, userdata, message):
        relay = message.topic.split("/")[-2]
        command = message.payload.decode(errors="replace").upper()
        on = not states.get(relay, False) if command == "TOGGLE" else command == "ON"
        states[relay] = on
        client.publish(base + "/relay/" + relay + "/state", "ON" if on else "OFF", qos=1, retain=True)

    client.on_connect = on_connect
    client.on_subscribe = on_subscribe
    client.on_message = on_message
    client.connect("127.0.0.1", port, keepalive=60)
    client.loop_forever()


if __name__ == "__main__":
    main()
