#include "tests/support/CgiRun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace {

std::map<std::string, std::string> buildEnvironment(const CgiRequest& request) {
    std::map<std::string, std::string> env;
    // Settings and tooling from the test's environment; nothing else leaks into the request.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = text.substr(0, equals);
        if (name.rfind("VORNIK_", 0) == 0 || name == "PATH" || name.rfind("ASAN_", 0) == 0 ||
            name.rfind("UBSAN_", 0) == 0 || name.rfind("LSAN_", 0) == 0) {
            env[name] = text.substr(equals + 1);
        }
    }
    env["GATEWAY_INTERFACE"] = "CGI/1.1";
    env["SERVER_PROTOCOL"] = "HTTP/1.1";
    env["SERVER_NAME"] = "127.0.0.1";
    env["SERVER_PORT"] = "8080";
    env["SCRIPT_NAME"] = "/vornik.exe";
    env["REMOTE_ADDR"] = "127.0.0.1";
    env["REQUEST_METHOD"] = request.method;
    env["QUERY_STRING"] = request.query;
    if (request.method == "POST") {
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        env["CONTENT_LENGTH"] = std::to_string(request.body.size());
    }
    for (const auto& [name, value] : request.environment) {
        if (value.empty()) {
            env.erase(name);
        } else {
            env[name] = value;
        }
    }
    return env;
}

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

CgiResponse runCgi(const CgiRequest& request) {
    const char* exe = std::getenv("VORNIK_EXE");
    if (!exe) throw std::runtime_error("VORNIK_EXE is not set: run the tests through ctest");

    std::vector<std::string> envText;
    for (const auto& [name, value] : buildEnvironment(request)) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        char* argv[] = {const_cast<char*>(exe), nullptr};
        execve(exe, argv, envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    setNonBlocking(in[1]);

    CgiResponse response;
    size_t sent = 0;
    int stdinFd = in[1];
    if (request.body.empty()) {
        close(stdinFd);
        stdinFd = -1;
    }
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int count = 0;
        if (outOpen) fds[count++] = {out[0], POLLIN, 0};
        if (errOpen) fds[count++] = {err[0], POLLIN, 0};
        if (stdinFd >= 0) fds[count++] = {stdinFd, POLLOUT, 0};
        if (poll(fds, count, -1) < 0) continue;
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == stdinFd) {
                const ssize_t n = write(stdinFd, request.body.data() + sent, request.body.size() - sent);
                if (n > 0) sent += n;
                if (n < 0 || sent == request.body.size()) {
                    close(stdinFd);
                    stdinFd = -1;
                }
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == out[0] ? response.out : response.err).append(buffer, n);
            } else {
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
            }
        }
    }
    if (stdinFd >= 0) close(stdinFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    response.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return response;
}

CgiResponse getPage(const std::string& query) {
    CgiRequest request;
    request.query = query;
    return runCgi(request);
}

CgiResponse postForm(const std::string& query, const std::string& body) {
    CgiRequest request;
    request.query = query;
    request.method = "POST";
    request.body = body;
    return runCgi(request);
}

CgiRequest unreachableDatabase(const std::string& query) {
    CgiRequest request;
    request.query = query;
    request.environment = {{"VORNIK_DB_HOST", "/nonexistent/mysqld.sock"}};
    return request;
}

std::string responseStart() {
    return "Content-Type: text/html\n\n"
           "<!DOCTYPE HTML//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
           "<html lang=\"en\" dir=\"ltr\" >\n";
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}
