// Times search requests, in one of two ways.
//
// Usage: search_bench EXE QUERIES ROUNDS [SERVER_PID]
//   Whole CGI runs of the program: each query of a list runs a fixed number of rounds; prints
//   per query and per kind (word, phrase) the median, 95th percentile and slowest time per
//   request, the statements one request sends to the server, and the program's peak resident
//   memory. QUERIES: lines "word<TAB>query string" or "phrase<TAB>query string"; "#" starts a
//   comment. SERVER_PID: the database server's process, to add its CPU time per request. The
//   database is the one VORNIK_CONFIG names, as for the program. Besides the wall time per
//   request it prints the median CPU time of the program itself and of the server, which a busy
//   machine disturbs much less.
//
// Usage: search_bench --http PORT QUERIES ROUNDS NAME:STYLE:PATH...
//   HTTP GET requests to a web server on 127.0.0.1:PORT, one new connection each, for several
//   set-ups side by side: each query runs ROUNDS rounds, each one request per set-up in turn.
//   STYLE "vornik" sends PATH?query as listed; "omega" turns the search text into Xapian
//   omega's parameters (P, the words joined with AND, "%" as omega's wildcard "*", start as
//   TOPDOC, and the template "wildcard", which the benchmark script makes to turn wildcards
//   on). Prints per
//   query the median per set-up, then per set-up the median, 95th percentile and slowest of all
//   requests and the ratio of each median to the last set-up's.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crawler/Socket.h"
#include "db/Connection.h"

extern char** environ;

namespace {

struct Query {
    std::string kind;
    std::string text;
};

struct Run {
    double milliseconds;
    double cpuMilliseconds;  // user and system time of the program
    double peakMegabytes;    // the program's peak resident memory
    std::string out;
};

double milliseconds(const timeval& time) { return time.tv_sec * 1000.0 + time.tv_usec / 1000.0; }

// User and system CPU time of a process so far, from /proc; 0 when it cannot be read.
double processCpuMilliseconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    long user = 0, system = 0;
    fields >> user >> system;
    return (user + system) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// Runs the program once with QUERY_STRING set; stdout goes to a file when keepOutput, else away.
Run runProgram(const std::string& exe, const std::string& query, bool keepOutput) {
    static const std::string outPath = "/tmp/search_bench." + std::to_string(getpid()) + ".out";
    setenv("QUERY_STRING", query.c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, keepOutput ? outPath.c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) != 0) {
        std::cerr << "search_bench: cannot start " << exe << std::endl;
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto finish = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    Run run{std::chrono::duration<double, std::milli>(finish - begin).count(),
            milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime),
            usage.ru_maxrss / 1024.0, ""};
    if (keepOutput) {
        std::ifstream in(outPath);
        run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::remove(outPath.c_str());
    }
    return run;
}

long globalStatus(mysqlpp::Connection& connection, const std::string& name) {
    mysqlpp::Query query = connection.query();
    query << "show global status like " << mysqlpp::quote << name;
    const mysqlpp::StoreQueryResult result = query.store();
    return std::atol(rowAt(result, 0)[1].c_str());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

// Median, 95th percentile (nearest rank) and slowest.
std::string summary(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    char line[64];
    std::snprintf(line, sizeof line, "%8.2f %8.2f %8.2f", times[(n - 1) / 2],
                  times[(n * 95 + 99) / 100 - 1], times[n - 1]);
    return line;
}

// The "of N" count of the summary line; "-" for a whole page without one (or no output); the
// last line of a page that ended in an error.
std::string resultCount(const std::string& out) {
    const size_t at = out.find(" displaying results ");
    const bool whole = out.find("</body></html>\n") != std::string::npos;
    if (out.empty() || (whole && at == std::string::npos)) return "-";
    if (at == std::string::npos || !whole) {
        const std::string tail = out.substr(out.size() > 60 ? out.size() - 60 : 0);
        return "ERROR: " + tail.substr(tail.rfind('\n') + 1);
    }
    const size_t of = out.find(" of ", at);
    return out.substr(of + 4, out.find(' ', of + 4) - of - 4);
}

std::vector<Query> readQueries(const std::string& path) {
    std::vector<Query> queries;
    std::ifstream list(path);
    for (std::string line; std::getline(list, line);) {
        const size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        queries.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return queries;
}

struct Setup {
    std::string name;
    bool omega;
    std::string path;
};

// The search text of a query string ("find=" up to the next "&"), with %20, "+", %22 and %25
// decoded; and its start, or "".
std::string findText(const std::string& query, std::string& startText) {
    const size_t find = query.find("find=");
    std::string raw = find == std::string::npos ? "" : query.substr(find + 5);
    raw = raw.substr(0, raw.find('&'));
    const size_t start = query.find("&start=");
    startText = start == std::string::npos
                    ? ""
                    : query.substr(start + 7, query.find('&', start + 7) - start - 7);
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
            text += ' ';
        } else if (raw.compare(i, 3, "%20") == 0) {
            text += ' ';
            i += 2;
        } else if (raw.compare(i, 3, "%22") == 0) {
            text += '"';
            i += 2;
        } else if (raw.compare(i, 3, "%25") == 0) {
            text += '%';
            i += 2;
        } else {
            text += raw[i];
        }
    }
    return text;
}

// The same search as omega's query string: every word required, "%" as its wildcard.
std::string omegaQuery(const std::string& query) {
    std::string startText;
    const std::string text = findText(query, startText);
    std::string encoded;
    for (const char c : text) {
        if (c == ' ') {
            encoded += '+';
        } else if (c == '"') {
            encoded += "%22";
        } else if (c == '%') {
            encoded += "%2A";
        } else {
            encoded += c;
        }
    }
    return "P=" + encoded + "&DEFAULTOP=and&FMT=wildcard" +
           (startText.empty() ? "" : "&TOPDOC=" + startText);
}

// The number of results an answer reports: vornik's "of N", omega's "N matches"; "?" when
// neither is found.
std::string reportedResults(const std::string& answer, bool omega) {
    if (!omega) {
        const size_t at = answer.find(" displaying results ");
        if (at == std::string::npos) return "?";
        const size_t of = answer.find(" of ", at);
        return answer.substr(of + 4, answer.find(' ', of + 4) - of - 4);
    }
    if (answer.find("No documents match your query") != std::string::npos) return "0";
    const size_t matches = answer.find(" matches");
    if (matches == std::string::npos) return "?";
    const size_t begin = answer.find_last_of(" \n", matches - 1) + 1;
    std::string count;
    for (const char c : answer.substr(begin, matches - begin)) {
        if (c != ',') count += c;  // omega groups thousands
    }
    return count;
}

// One GET over a new loopback connection; its time in ms, or -1 when the answer is not a whole
// page with status 200 (problem then says why). results: what the answer reports.
double timeRequest(int port, const std::string& target, bool omega, std::string& problem,
                   std::string& results) {
    const auto begin = std::chrono::steady_clock::now();
    std::string answer;
    try {
        SocketClient client("127.0.0.1", port);
        client.sendLine("GET " + target + " HTTP/1.0");
        client.sendLine("Host: 127.0.0.1");
        client.sendLine("");
        answer = client.readToEnd();
    } catch (...) {
        problem = "no connection";
        return -1;
    }
    const auto finish = std::chrono::steady_clock::now();
    const std::string status = answer.substr(0, answer.find('\r'));
    const bool whole = omega ? answer.find("</html>") != std::string::npos
                             : answer.find("</body></html>") != std::string::npos;
    if (status.find(" 200") == std::string::npos || !whole) {
        problem = status + " " + answer.substr(answer.size() > 80 ? answer.size() - 80 : 0);
        return -1;
    }
    results = reportedResults(answer, omega);
    return std::chrono::duration<double, std::milli>(finish - begin).count();
}

int runHttp(int argc, char** argv) {
    if (argc < 6) {
        std::cerr << "usage: search_bench --http PORT QUERIES ROUNDS NAME:STYLE:PATH..." << std::endl;
        return 2;
    }
    const int port = std::atoi(argv[2]);
    const std::vector<Query> queries = readQueries(argv[3]);
    const int rounds = std::max(1, std::atoi(argv[4]));
    std::vector<Setup> setups;
    for (int i = 5; i < argc; ++i) {
        const std::string setupText = argv[i];
        const size_t first = setupText.find(':'), second = setupText.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            std::cerr << "search_bench: set-up NAME:STYLE:PATH expected, got " << setupText << std::endl;
            return 2;
        }
        setups.push_back({setupText.substr(0, first), setupText.substr(first + 1, second - first - 1) == "omega",
                          setupText.substr(second + 1)});
    }
    std::vector<std::vector<double>> all(setups.size());
    std::vector<int> failures(setups.size());
    int residentSlower = 0;
    std::printf("%-7s %-34s", "kind", "query");
    for (const Setup& setup : setups) std::printf(" %19s", setup.name.c_str());
    std::printf("\n%-7s %-34s", "", "");
    for (size_t s = 0; s < setups.size(); ++s) std::printf(" %19s", "median ms (results)");
    std::printf("\n");
    for (const Query& query : queries) {
        std::vector<std::string> results(setups.size(), "-");
        std::vector<std::vector<double>> times(setups.size());
        // Round by round, each set-up in turn, so that a change in the machine's load, or the
        // first reading of a query's rows, falls on every set-up alike.
        for (int round = 0; round < rounds; ++round) {
            for (size_t s = 0; s < setups.size(); ++s) {
                const Setup& setup = setups[s];
                const std::string target =
                    setup.path + "?" + (setup.omega ? omegaQuery(query.text) : query.text);
                std::string problem;
                const double ms = timeRequest(port, target, setup.omega, problem, results[s]);
                if (ms < 0) {
                    if (failures[s]++ == 0) {
                        std::cerr << "search_bench: " << setup.name << " " << target << ": "
                                  << problem << std::endl;
                    }
                    continue;
                }
                times[s].push_back(ms);
            }
        }
        std::vector<double> medians;
        for (size_t s = 0; s < setups.size(); ++s) {
            all[s].insert(all[s].end(), times[s].begin(), times[s].end());
            medians.push_back(times[s].empty() ? -1 : median(times[s]));
        }
        if (setups.size() >= 3 && medians[0] > medians[1] && medians[1] >= 0) ++residentSlower;
        const size_t find = query.text.find("find=");
        std::printf("%-7s %-34.34s", query.kind.c_str(),
                    find == std::string::npos ? "" : query.text.substr(find + 5).c_str());
        for (size_t s = 0; s < setups.size(); ++s) {
            std::printf(" %10.2f %8s", medians[s], ("(" + results[s] + ")").c_str());
        }
        std::printf("\n");
    }
    std::printf("\nms per HTTP request over loopback (%d rounds per query and set-up)\n", rounds);
    std::printf("%-10s %8s %8s %8s %8s %9s\n", "set-up", "requests", "median", "p95", "max",
                "failures");
    for (size_t s = 0; s < setups.size(); ++s) {
        if (all[s].empty()) {
            std::printf("%-10s %8d %26s %9d\n", setups[s].name.c_str(), 0, "", failures[s]);
            continue;
        }
        std::printf("%-10s %8zu %s %9d\n", setups[s].name.c_str(), all[s].size(),
                    summary(all[s]).c_str(), failures[s]);
    }
    const std::vector<double>& peer = all.back();
    if (!peer.empty()) {
        std::printf("median ratio to %s:", setups.back().name.c_str());
        for (size_t s = 0; s + 1 < setups.size(); ++s) {
            if (!all[s].empty()) {
                std::printf("  %s %.2fx", setups[s].name.c_str(), median(all[s]) / median(peer));
            }
        }
        std::printf("\n");
    }
    if (setups.size() >= 3) {
        std::printf("queries whose %s median is above the %s median: %d of %zu\n",
                    setups[0].name.c_str(), setups[1].name.c_str(), residentSlower, queries.size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--http") return runHttp(argc, argv);
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: search_bench EXE QUERIES ROUNDS [SERVER_PID]" << std::endl;
        std::cerr << "       search_bench --http PORT QUERIES ROUNDS NAME:STYLE:PATH..." << std::endl;
        return 2;
    }
    const pid_t serverPid = argc == 5 ? std::atoi(argv[4]) : 0;
    const std::string exe = argv[1];
    const int rounds = std::max(1, std::atoi(argv[3]));
    const std::vector<Query> queries = readQueries(argv[2]);
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);
    // For the select counter; a run against an unreachable database goes on without it.
    std::unique_ptr<mysqlpp::Connection> status;
    try {
        status = openConnection();
    } catch (const std::exception& error) {
        std::cerr << "search_bench: no select counts: " << error.what() << std::endl;
    }

    std::map<std::string, std::vector<double>> byKind, cpuByKind, serverByKind;
    std::printf("%-7s %-40s %7s %7s %8s %8s %8s %8s %8s %8s\n", "kind", "query", "results",
                "selects", "median", "p95", "max", "cpu", "server", "peak MB");
    for (const Query& query : queries) {
        // One run with its output kept, between two readings of the server's select counter
        // (reading it is no select).
        const long selectsBefore = status ? globalStatus(*status, "Com_select") : 0;
        const Run first = runProgram(exe, query.text, true);
        const long selects = status ? globalStatus(*status, "Com_select") - selectsBefore : -1;
        std::vector<double> times, cpu, server;
        double peak = first.peakMegabytes;
        for (int round = 0; round < rounds; ++round) {
            const double serverBefore = serverPid ? processCpuMilliseconds(serverPid) : 0;
            const Run run = runProgram(exe, query.text, false);
            peak = std::max(peak, run.peakMegabytes);
            times.push_back(run.milliseconds);
            cpu.push_back(run.cpuMilliseconds);
            server.push_back(serverPid ? processCpuMilliseconds(serverPid) - serverBefore : 0);
        }
        byKind[query.kind].insert(byKind[query.kind].end(), times.begin(), times.end());
        cpuByKind[query.kind].insert(cpuByKind[query.kind].end(), cpu.begin(), cpu.end());
        serverByKind[query.kind].insert(serverByKind[query.kind].end(), server.begin(),
                                        server.end());
        const size_t find = query.text.find("find=");
        std::printf("%-7s %-40.40s %7s %7ld %s %8.2f %8.2f %8.1f\n", query.kind.c_str(),
                    find == std::string::npos ? "" : query.text.substr(find + 5).c_str(),
                    resultCount(first.out).c_str(), selects, summary(times).c_str(), median(cpu),
                    median(server), peak);
    }
    std::printf(
        "\nms per whole CGI request (%d rounds per query); cpu: the program's user+system "
        "time, server: the database server's, both medians\n",
        rounds);
    for (const auto& [kind, times] : byKind) {
        std::printf("%-7s %-40s %7zu %7s %s %8.2f %8.2f\n", kind.c_str(), "all (requests)",
                    times.size(), "", summary(times).c_str(), median(cpuByKind[kind]),
                    median(serverByKind[kind]));
    }
    return 0;
}
