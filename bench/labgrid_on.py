#!/usr/bin/python3
"""labgrid's NetworkPowerDriver, model rest, switching relay INDEX at each
URL in turns: tarnwickd's HTTP door first, then the stubs it is measured
beside.

Usage: labgrid_on.py INDEX CALLS URL..., each URL with labgrid's {index};
prints a line "N MS" per call, N the URL's place from 0 and MS the wall time
of driver.on(), each after an untimed off() so that every on() switches.
Exits with an error when the first URL's relay is not on after on().
"""
import sys
import time

from labgrid import Target
from labgrid.driver.powerdriver import NetworkPowerDriver
from labgrid.resource import NetworkPowerPort


def driver(place, url, index):
    target = Target("bench-%d" % place)
    NetworkPowerPort(target, name=None, model="rest", host=url, index=index)
    power = NetworkPowerDriver(target, name=None)
    target.activate(power)
    return power


def main():
    index, calls, urls = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    drivers = [driver(place, url, index) for place, url in enumerate(urls)]
    for _ in range(calls):
        for place, power in enumerate(drivers):
            power.off()
            start = time.monotonic_ns()
            power.on()
            took_ms = (time.monotonic_ns() - start) / 1e6
            # labgrid's rest model ignores the answer's status: a refused PUT
            # would pass for a fast one.
            if place == 0 and not power.get():
                sys.exit("relay %s at %s is not on after on()" % (index, urls[0]))
            print(place, took_ms, flush=True)


if __name__ == "__main__":
    main()
