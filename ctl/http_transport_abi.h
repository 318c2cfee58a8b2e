#pragma once

// What tarnwick-ctl and its HTTP client module (tarnwick-ctl-http.so, which
// alone links libcurl) share: one C function, looked up with dlsym, so that
// a command on the local board never loads the HTTP and TLS libraries.

#include <stddef.h>

extern "C" {

// One HTTP request. Strings are NUL-terminated; the pointers may be null
// where it says so.
struct TarnwickHttpCall {
    const char* method;  // "GET" or "POST"
    const char* url;
    const char* body;  // POST's JSON body; null for none
    size_t body_size;
    const char* bearer_token;  // sent as "Authorization: Bearer"; null for none
    const char* ca_file;       // the CAs to trust; null for the system's
    long timeout_ms;           // the whole exchange; 0 for none (an event stream)
    // Readable once the caller wants the request ended (a signal came);
    // -1 for none.
    int stop_fd;
    // Hears each piece of the body as it comes; nonzero ends the request.
    int (*on_body)(void* context, const char* data, size_t size);
    void* context;
};

enum TarnwickHttpOutcome {
    kTarnwickHttpAnswered = 0,  // status holds the HTTP status
    kTarnwickHttpStopped,       // by stop_fd or on_body
    kTarnwickHttpCertificate,   // the server's certificate was not trusted
    kTarnwickHttpCaFile,        // ca_file could not be read
    kTarnwickHttpUnreachable,   // no connection: refused, no route, no such host
    kTarnwickHttpTimedOut,
    kTarnwickHttpFailed,
};

struct TarnwickHttpResult {
    int outcome;  // a TarnwickHttpOutcome
    long status;
    char message[512];  // the library's words for a failure; never a header
};

typedef void (*TarnwickHttpPerform)(const TarnwickHttpCall* call, TarnwickHttpResult* result);
}

// The name the module exports its TarnwickHttpPerform by.
inline constexpr const char* kTarnwickHttpPerformSymbol = "tarnwick_http_perform";
