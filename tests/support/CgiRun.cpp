/*
 * Test support that runs the built program as a web server would and collects its answer. A
 * request is turned into an environment, then goes either to a fresh process or through the
 * cgi-fcgi bridge to a long-lived one, and both ways end in the same loop that feeds the body and
 * gathers output. Long-lived processes are kept in one registry, keyed by their settings, started
 * on first use and stopped after the last test. Further helpers drop a request midway, hold its
 * body back, or speak FastCGI directly over a socket.
 */
#include "tests/support/CgiRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

extern char** environ;

namespace {

// The trust store's variables count too: a server is started with them, as with its settings.
bool isSetting(const std::string& name) {
    // Searching backwards from position 0 can only match at the start, so rfind serves as a prefix
    // test here.
    return name.rfind("VORNIK_", 0) == 0 || name == "PATH" || name == "SSL_CERT_FILE" ||
           name == "SSL_CERT_DIR" || name.rfind("ASAN_", 0) == 0 ||
           name.rfind("UBSAN_", 0) == 0 || name.rfind("LSAN_", 0) == 0;
}

// Settings and tooling from the test's environment: what a resident process is started with.
std::map<std::string, std::string> settingsEnvironment() {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Only the first equals sign separates name and value, so a value may contain more of
        // them.
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = text.substr(0, equals);
        if (isSetting(name)) env[name] = text.substr(equals + 1);
    }
    return env;
}

// The request's replacements and removals applied to an environment.
void applyOverrides(const CgiRequest& request, std::map<std::string, std::string>& env) {
    // Pairs apply in order, so the last one for a name wins. An empty value removes the variable,
    // which means a request cannot pass one that is set but empty.
    for (const auto& [name, value] : request.environment) {
        if (value.empty()) {
            env.erase(name);
        } else {
            env[name] = value;
        }
    }
}

std::map<std::string, std::string> buildEnvironment(const CgiRequest& request) {
    // Nothing else from the test's environment leaks into the request.
    std::map<std::string, std::string> env = settingsEnvironment();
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
    // This comes last so that a request can replace or remove the CGI variables set above as well,
    // for instance to send a CONTENT_LENGTH that does not match the body.
    applyOverrides(request, env);
    return env;
}

void setNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string programPath() {
    // VORNIK_EXE is tried first and wins when both variables are set.
    for (const char* name : {"VORNIK_EXE", "VORNIK_RESIDENT_EXE"}) {
        if (const char* exe = std::getenv(name)) return exe;
    }
    throw std::runtime_error("VORNIK_EXE is not set: run the tests through ctest");
}

// Environment strings for execve, owned with the pointer array that names them.
class EnvBlock {
public:
    explicit EnvBlock(const std::map<std::string, std::string>& env) {
        for (const auto& [name, value] : env) text.push_back(name + "=" + value);
        // Pointers are taken only after the last string is added, because a growing vector moves
        // its strings and would leave earlier pointers dangling.
        for (std::string& entry : text) pointers.push_back(entry.data());
        // The exec functions find the end of the array by this null pointer.
        pointers.push_back(nullptr);
    }
    char** get() { return pointers.data(); }

private:
    std::vector<std::string> text;
    std::vector<char*> pointers;
};

// A child process with pipes on its standard input, output and error.
struct Child {
    // The descriptors are the parent's ends: it writes to in and reads from out and err. Whoever
    // holds the struct must close them and wait for the pid.
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts argv[0] (looked up on the test's PATH when it holds no slash) with env.
Child spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    // The environment and argument arrays are built before the fork, so the child has nothing left
    // to do but rearrange descriptors and call exec.
    EnvBlock envBlock(env);
    std::vector<std::string> argText = args;
    std::vector<char*> argv;
    for (std::string& arg : argText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Once copied to 0, 1 and 2 the originals must go. A child that kept the write end of its
        // own input would never see that input end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        execvpe(argv[0], argv.data(), envBlock.get());
        // _exit leaves without running the test program's exit handlers or flushing its copied
        // buffers. A program that cannot be started shows up as exit status 127.
        _exit(127);
    }
    // The parent gives up the child's ends. If it kept the write ends of out and err, reading them
    // would never reach end of file and collect would wait forever.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    return {pid, in[1], out[0], err[0]};
}

// Writes body to the child's standard input while collecting its output, then waits for it.
CgiResponse collect(Child child, const std::string& body, CgiRoute route) {
    // A child that answers without reading all of the body closes the pipe under the writer.
    std::signal(SIGPIPE, SIG_IGN);
    // A blocking write of a large body could deadlock: the child stops reading while its full
    // output pipe waits for this process, which is itself stuck writing.
    setNonBlocking(child.in);
    CgiResponse response;
    size_t sent = 0;
    int stdinFd = child.in;
    // Closing at once gives the child an immediate end of input, and the loop then never polls
    // this pipe.
    if (body.empty()) {
        close(stdinFd);
        stdinFd = -1;
    }
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int count = 0;
        if (outOpen) fds[count++] = {child.out, POLLIN, 0};
        if (errOpen) fds[count++] = {child.err, POLLIN, 0};
        if (stdinFd >= 0) fds[count++] = {stdinFd, POLLOUT, 0};
        // There is no timeout, so a child that hangs hangs the test. A failed poll, as after a
        // signal, simply rebuilds the list and tries again.
        if (poll(fds, count, -1) < 0) continue;
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == stdinFd) {
                const ssize_t n = write(stdinFd, body.data() + sent, body.size() - sent);
                if (n > 0) sent += n;
                // A write error ends the body early but not the exchange, since the child's answer
                // is still to be read.
                if (n < 0 || sent == body.size()) {
                    close(stdinFd);
                    stdinFd = -1;
                }
                continue;
            }
            // A closed pipe also makes poll report an event, and the read then returns 0, which is
            // how each stream gets marked as finished.
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == child.out ? response.out : response.err).append(buffer, n);
            } else {
                (fds[i].fd == child.out ? outOpen : errOpen) = false;
            }
        }
    }
    // Still open when the child finished its output before the whole body was sent.
    if (stdinFd >= 0) close(stdinFd);
    close(child.out);
    close(child.err);
    int status = 0;
    rusage usage{};
    // wait4 is used in place of waitpid because it also returns the resource usage of this one
    // child, the source of the peak memory figure.
    wait4(child.pid, &status, 0, &usage);
    response.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (route == CgiRoute::Process) response.maxRssKb = usage.ru_maxrss;
    return response;
}

std::string fileText(const std::string& path) {
    // A file that cannot be opened reads as empty text.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The resident processes of one test program, one per set of settings. They are stopped after
// the last test; one that does not end cleanly (a sanitizer report at exit) fails the run.
class Residents : public testing::Environment {
public:
    struct Resident {
        pid_t pid;
        std::string socketPath;
        std::string errPath;  // the process's own standard error: the server's error log
    };

    const Resident& forSettings(const std::map<std::string, std::string>& env) {
        // The map is sorted by name, so equal settings give the same key whatever order they were
        // applied in.
        std::string key;
        for (const auto& [name, value] : env) key += name + "=" + value + '\n';
        auto found = byKey.find(key);
        if (found != byKey.end()) return found->second;
        // Entries are not removed while tests run, so the count gives each process its own file
        // names: 0.sock and 0.err, then 1.sock and 1.err.
        const std::string base = dir.path() + "/" + std::to_string(byKey.size());
        // References into a std::map survive later insertions, so callers may keep the result
        // until TearDown empties the map.
        return byKey.emplace(key, start(env, base + ".sock", base + ".err")).first->second;
    }

    void TearDown() override {
        for (const auto& [key, resident] : byKey) {
            kill(resident.pid, SIGTERM);
            int status = 0;
            waitpid(resident.pid, &status, 0);
            // A resident must answer SIGTERM by exiting with status 0; dying from the signal
            // itself counts as a failure. ADD_FAILURE does not leave the function, so the
            // remaining processes are still stopped.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                ADD_FAILURE() << "the resident process " << resident.pid
                              << " did not end cleanly (status " << status << "); its standard error:\n"
                              << fileText(resident.errPath);
            }
        }
        // These pids have been waited for and may be reused by the system, so they must not be
        // signalled again.
        byKey.clear();
    }

private:
    // A listening Unix socket on the standard input: how a FastCGI server starts the program.
    static Resident start(const std::map<std::string, std::string>& env, const std::string& socketPath,
                          const std::string& errPath) {
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path needs room for its terminating zero, hence a length equal to the array size is
        // refused too. This check is what lets strcpy be used here and in connectToResident.
        if (listener < 0 || socketPath.size() >= sizeof address.sun_path) {
            throw std::runtime_error("cannot make a socket at " + socketPath);
        }
        std::strcpy(address.sun_path, socketPath.c_str());
        // Listening starts before the fork, so a client can connect as soon as this function
        // returns; the connection waits in the queue until the process accepts it.
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 16) != 0) {
            throw std::runtime_error("cannot listen on " + socketPath);
        }
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string exe = programPath();
        EnvBlock envBlock(env);
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            dup2(listener, 0);
            const int devNull = open("/dev/null", O_WRONLY);
            // Answers travel over the accepted connections, so anything the program prints on
            // plain standard output is dropped.
            dup2(devNull, 1);
            dup2(errFd, 2);
            char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
            execve(exe.c_str(), argv, envBlock.get());
            // A failed start is not noticed here. The status 127 surfaces in TearDown, and until
            // then requests to this socket fail.
            _exit(127);
        }
        // After this only the child holds the listener, so connecting to a process that has died
        // is refused instead of waiting in a queue nobody reads.
        close(listener);
        close(errFd);
        return {pid, socketPath, errPath};
    }

    TempDir dir;
    std::map<std::string, Resident> byKey;
};

Residents& residents() {
    // Owned by GoogleTest once registered, which calls TearDown after the last test.
    static Residents* const registered = static_cast<Residents*>(
        testing::AddGlobalTestEnvironment(new Residents));
    return *registered;
}

const Residents::Resident& residentFor(const CgiRequest& request) {
    std::map<std::string, std::string> env = settingsEnvironment();
    applyOverrides(request, env);
    // Overrides may include ordinary request variables. These are dropped from the key, so only a
    // changed setting, such as another VORNIK_DB_HOST, leads to a separate process.
    for (auto it = env.begin(); it != env.end();) it = isSetting(it->first) ? std::next(it) : env.erase(it);
    return residents().forSettings(env);
}

Child spawnBridge(const CgiRequest& request) {
    // The resident gets only the settings at its start; the complete CGI environment goes to the
    // bridge, which forwards it as the request's parameters.
    return spawn({"cgi-fcgi", "-bind", "-connect", residentFor(request).socketPath},
                 buildEnvironment(request));
}

}  // namespace

CgiRoute testRoute() {
    return std::getenv("VORNIK_RESIDENT_EXE") ? CgiRoute::Resident : CgiRoute::Process;
}

CgiResponse runCgi(const CgiRequest& request) {
    return runCgi(request, testRoute());
}

CgiResponse runCgi(const CgiRequest& request, CgiRoute route) {
    if (route == CgiRoute::Resident) return collect(spawnBridge(request), request.body, route);
    return collect(spawn({programPath()}, buildEnvironment(request)), request.body, route);
}

CgiResponse runCommandLine(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
    // The request only carries the overrides to applyOverrides. buildEnvironment is bypassed, as
    // it would add the CGI variables.
    CgiRequest request;
    request.environment = environment;
    std::map<std::string, std::string> env = settingsEnvironment();
    applyOverrides(request, env);
    std::vector<std::string> argv = {programPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return collect(spawn(argv, env), "", CgiRoute::Process);
}

int residentPid(const CgiRequest& request) {
    return residentFor(request).pid;
}

std::string abandonResidentRequest(const CgiRequest& request, size_t bytes) {
    Child bridge = spawnBridge(request);
    // The bridge sees the end of its input at once, so the request's body is not sent on this
    // path.
    close(bridge.in);
    std::string text;
    char buffer[4096];
    while (text.size() < bytes) {
        // Capping the read at what is still wanted keeps the result from exceeding the requested
        // size; it is shorter if the answer ends first.
        const ssize_t n = read(bridge.out, buffer, std::min(sizeof buffer, bytes - text.size()));
        if (n <= 0) break;
        text.append(buffer, n);
    }
    // SIGKILL gives the bridge no chance to pass on the rest of the answer or finish the exchange
    // in an orderly way.
    kill(bridge.pid, SIGKILL);
    close(bridge.out);
    close(bridge.err);
    waitpid(bridge.pid, nullptr, 0);
    return text;
}

CgiResponse runResidentWithBodyHeld(const CgiRequest& request, const std::function<void()>& whileHeld) {
    Child bridge = spawnBridge(request);
    // The bridge is already running here with its input open and silent. Even an empty body is
    // held, because its end of input only comes when collect closes the pipe.
    whileHeld();
    return collect(bridge, request.body, CgiRoute::Resident);
}

int connectToResident(const CgiRequest& request) {
    const std::string& path = residentFor(request).socketPath;
    const int connection = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (connection < 0 ||
        connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to " + path);
    }
    // The caller owns the descriptor; sendFastCgiRequest closes it when it is used for a request.
    return connection;
}

namespace {

// FastCGI record types.
const char kBeginRequest = 1, kEndRequest = 3, kParams = 4, kStdin = 5, kStdout = 6;

// Records of request 1 holding `content`, as many as its length needs, and an empty one after
// them when `closeStream`.
void appendRecords(std::string& out, char type, const std::string& content, bool closeStream) {
    size_t at = 0;
    // The body runs at least once, so empty content still produces one record, the empty one that
    // marks the end of a stream.
    do {
        // The length field has 16 bits. Content of 70000 bytes becomes two records, of 65535 and
        // 4465 bytes.
        const size_t length = std::min<size_t>(content.size() - at, 65535);
        // The header is version, type, two bytes of request number, two of length with the high
        // byte first, padding and a reserved byte. A length of 300 is written as 1 and 44.
        out += {1, type, 0, 1, static_cast<char>(length >> 8), static_cast<char>(length & 0xff), 0, 0};
        out += content.substr(at, length);
        at += length;
    } while (at < content.size());
    // Empty content has already written its closing record above, and a second one would be
    // surplus.
    if (closeStream && !content.empty()) appendRecords(out, type, "", false);
}

void appendLength(std::string& out, size_t length) {
    // Short lengths take one byte; longer ones take four with the top bit set as the marker, so
    // 300 becomes 0x80, 0, 1, 44.
    if (length < 128) {
        out += static_cast<char>(length);
        return;
    }
    out += {static_cast<char>(0x80 | (length >> 24)), static_cast<char>(length >> 16),
            static_cast<char>(length >> 8), static_cast<char>(length)};
}

}  // namespace

std::string sendFastCgiRequest(int connection, const CgiRequest& request) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string params;
    for (const auto& [name, value] : buildEnvironment(request)) {
        appendLength(params, name.size());
        appendLength(params, value.size());
        params += name + value;
    }
    std::string records;
    // The flags byte is zero, which asks the application to close the connection after answering;
    // the read loop below relies on that to end. The explicit size keeps the literal's zero bytes.
    appendRecords(records, kBeginRequest, std::string("\0\1\0\0\0\0\0\0", 8), false);  // responder
    appendRecords(records, kParams, params, true);
    appendRecords(records, kStdin, request.body, true);
    size_t sent = 0;
    while (sent < records.size()) {
        const ssize_t n = write(connection, records.data() + sent, records.size() - sent);
        // If the other side closes early, sending stops, but whatever it has already answered is
        // still read.
        if (n <= 0) break;
        sent += n;
    }
    std::string answer;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(connection, buffer, sizeof buffer)) > 0) answer.append(buffer, n);
    close(connection);
    std::string out;
    for (size_t at = 0; at + 8 <= answer.size();) {
        // Unsigned bytes matter for the lengths: as signed char, a byte above 127 would turn
        // negative and spoil the sum.
        const unsigned char* header = reinterpret_cast<const unsigned char*>(answer.data() + at);
        const size_t length = header[4] << 8 | header[5];
        // Records of other types, such as standard error, are stepped over. If the connection
        // broke inside a record, substr returns the part that arrived.
        if (header[1] == kStdout) out += answer.substr(at + 8, length);
        if (header[1] == kEndRequest) break;
        // The next header follows the eight header bytes, the content and the padding, whose size
        // is in byte 6.
        at += 8 + length + header[6];
    }
    return out;
}

std::vector<int> childrenOf(int pid) {
    const std::string id = std::to_string(pid);
    // Linux lists children per thread, and this path names the main thread, so processes forked by
    // other threads do not appear. If the process is gone, the result is empty.
    std::ifstream file("/proc/" + id + "/task/" + id + "/children");
    std::vector<int> children;
    for (int child = 0; file >> child;) children.push_back(child);
    return children;
}

CgiResponse getPage(const std::string& query) {
    CgiRequest request;
    request.query = query;
    return runCgi(request);
}

CgiResponse postForm(const std::string& query, const std::string& body) {
    CgiRequest request;
    request.query = query;
    // The method makes buildEnvironment add the form content type and the body's length.
    request.method = "POST";
    request.body = body;
    return runCgi(request);
}

CgiRequest unreachableDatabase(const std::string& query) {
    CgiRequest request;
    request.query = query;
    // Being a setting, this also gives such requests their own resident process, apart from the
    // one with the working database.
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
        // Empty lines in the middle are kept, but a final line feed adds no empty line: "a\n\nb\n"
        // gives "a", "" and "b".
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}
