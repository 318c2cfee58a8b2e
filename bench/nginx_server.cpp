#include "bench/nginx_server.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "bench/loopback_port.h"
#include "bench/text_file.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::milliseconds kRetryPause{20};

}  // namespace

NginxServer::NginxServer(const std::string& nginx, const std::filesystem::path& folder,
                         const std::string& path, const std::string& body)
    : port_(FreeLoopbackPort()),
      process_(Configure(nginx, folder, port_, path, body), {}, ChildProcess::Stderr::kDiscard) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!LoopbackAccepts(port_)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("nginx did not start on port " + std::to_string(port_) +
                                     ":\n" + ReadFile(folder / "error.log"));
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

std::vector<std::string> NginxServer::Configure(const std::string& nginx,
                                                const std::filesystem::path& folder, int port,
                                                const std::string& path, const std::string& body) {
    const std::filesystem::path site = folder / "site";
    const std::filesystem::path file = site / std::filesystem::path(path).relative_path();
    std::filesystem::create_directories(file.parent_path());
    if (!(std::ofstream(file) << body).flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
    const std::string at = folder.string() + "/";
    const std::filesystem::path config = folder / "nginx.conf";
    std::ofstream out(config);
    // One process in the foreground, as tarnwickd is one; the one file kept
    // open, as a static server keeps a hot file, not opened per request;
    // keep-alive for as many requests as wrk sends, so that no connection is
    // closed under it.
    out << "daemon off;\n"
        << "master_process off;\n"
        << "worker_processes 1;\n"
        << "pid " << at << "nginx.pid;\n"
        << "error_log " << at << "error.log;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << "    access_log " << at << "access.log combined buffer=64k;\n"
        << "    client_body_temp_path " << at << "body;\n"
        << "    proxy_temp_path " << at << "proxy;\n"
        << "    fastcgi_temp_path " << at << "fastcgi;\n"
        << "    uwsgi_temp_path " << at << "uwsgi;\n"
        << "    scgi_temp_path " << at << "scgi;\n"
        << "    open_file_cache max=16 inactive=60s;\n"
        << "    keepalive_timeout 65s;\n"
        << "    keepalive_requests 1000000;\n"
        << "    server {\n"
        << "        listen 127.0.0.1:" << port << ";\n"
        << "        root " << site.string() << ";\n"
        << "        location = " << path << " { default_type application/json; }\n"
        << "    }\n"
        << "}\n";
    if (!out.flush()) {
        throw std::runtime_error("cannot write nginx's config " + config.string());
    }
    // -e: the compiled-in error log is outside the folder, and nginx opens it
    // before it reads the config.
    return {nginx, "-p", folder.string(), "-e", at + "error.log", "-c", config.string()};
}

}  // namespace bench
