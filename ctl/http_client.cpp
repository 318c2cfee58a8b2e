/*
 * Makes HTTP calls through a function that Load takes from a shared module at run time. Call and
 * Stream both have CallTo fill in the request and Perform run it. They differ in where the body
 * goes: Call gathers it in a string under a time limit, while Stream hands the pieces to a
 * callback as they come and takes a descriptor to stop on.
 */
#include "ctl/http_client.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <string>

namespace ctl {
namespace {

// The module beside the program in the build tree, else the installed one:
// both paths are fixed when ctl is built.
std::string ModulePath() {
    std::array<char, 4096> program{};
    const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size() - 1);
    // readlink writes no terminating zero, so the text is built from its length; a failure gives
    // -1 and leads to the installed module.
    if (length > 0 && std::string(program.data(), static_cast<std::size_t>(length)) ==
                          TARNWICK_CTL_BUILT_PROGRAM) {
        return TARNWICK_CTL_BUILT_MODULE;
    }
    return TARNWICK_CTL_MODULE;
}

struct StreamContext {
    const std::function<bool(std::string_view)>* on_body;
};

int ToString(void* context, const char* data, std::size_t size) {
    static_cast<std::string*>(context)->append(data, size);
    return 0;
}

int ToHandler(void* context, const char* data, std::size_t size) {
    const auto* stream = static_cast<StreamContext*>(context);
    // The handler's true, for going on, becomes 0, the value ToString returns to go on.
    return (*stream->on_body)(std::string_view(data, size)) ? 0 : 1;
}

// The call only borrows its pointers: service, url and method must outlive Perform, so the callers
// keep url in a local.
TarnwickHttpCall CallTo(const RemoteService& service, const std::string& url, const char* method) {
    TarnwickHttpCall call{};
    call.method = method;
    call.url = url.c_str();
    call.bearer_token = service.token.empty() ? nullptr : service.token.c_str();
    call.ca_file = service.ca_file.empty() ? nullptr : service.ca_file.c_str();
    // The zeroed struct would name descriptor 0, standard input; -1 stands for none until Stream
    // sets its own.
    call.stop_fd = -1;
    return call;
}

}  // namespace

std::unique_ptr<HttpClient> HttpClient::Load(std::string& error) {
    const std::string path = ModulePath();
    // Never closed: the TLS library it pulls in cleans up at exit.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = ::dlerror();
        error = "--url needs tarnwick-ctl's HTTP client " + path + ", which cannot be loaded (" +
                (why != nullptr ? why : "unknown error") +
                "): install the tarnwick-ctl package again, with libcurl4 (sudo apt-get install "
                "--reinstall tarnwick-ctl libcurl4).";
        return nullptr;
    }
    // dlsym gives an untyped pointer and the cast checks nothing: the module's function must have
    // exactly this signature.
    auto perform =
        reinterpret_cast<TarnwickHttpPerform>(::dlsym(module, kTarnwickHttpPerformSymbol));
    if (perform == nullptr) {
        error = path +
                " is not tarnwick-ctl's HTTP client of this version: install the "
                "tarnwick-ctl package again (sudo apt-get install --reinstall tarnwick-ctl).";
        return nullptr;
    }
    return std::unique_ptr<HttpClient>(new HttpClient(perform));
}

HttpAnswer HttpClient::Perform(TarnwickHttpCall& call) const {
    TarnwickHttpResult result{};
    perform_(&call, &result);
    HttpAnswer answer;
    answer.outcome = result.outcome;
    answer.status = result.status;
    answer.message = result.message;
    return answer;
}

HttpAnswer HttpClient::Call(const RemoteService& service, const char* method, std::string_view path,
                            std::string_view body) const {
    const std::string url = service.url + std::string(path);
    // A string_view need not end in a zero, so c_str needs this copy.
    const std::string content(body);
    std::string received;
    TarnwickHttpCall call = CallTo(service, url, method);
    call.body = content.c_str();
    call.body_size = content.size();
    call.timeout_ms = std::chrono::milliseconds(kHttpAnswerLimit).count();
    call.on_body = ToString;
    call.context = &received;
    HttpAnswer answer = Perform(call);
    answer.body = std::move(received);
    return answer;
}

HttpAnswer HttpClient::Stream(const RemoteService& service, std::string_view path, int stop_fd,
                              const std::function<bool(std::string_view)>& on_body) const {
    const std::string url = service.url + std::string(path);
    StreamContext context{&on_body};
    // Unlike in Call, timeout_ms stays 0, as an event stream has no set end.
    TarnwickHttpCall call = CallTo(service, url, "GET");
    call.stop_fd = stop_fd;
    call.on_body = ToHandler;
    call.context = &context;
    return Perform(call);
}

}  // namespace ctl
