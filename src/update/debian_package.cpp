/*
 * Runs dpkg-deb and dpkg as child processes to decide whether an open file is the expected
 * package, at the expected version and newer than the running one. check() has run_tool() print
 * three control fields, parse_dpkg_fields() turns that text into optionals, and two calls of
 * debian_versions_compare() go through run_tool() again. Within run_tool() the order matters:
 * spawn, close the parent's write end, drain the output, then let reap() collect the child. The
 * limit applies to each tool separately, so one check can take about three times m_limit.
 */
#include "update/debian_package.h"

#include "base/text.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace tideloom {

namespace {

constexpr char const* dpkg_deb = "/usr/bin/dpkg-deb";
constexpr char const* dpkg = "/usr/bin/dpkg";

// Ties the file actions to a scope, so each early return of run_tool() releases them. m_ok records
// whether init succeeded, because only an initialised object may be destroyed; copying is off so
// that it is destroyed once.
class SpawnActions {
public:
    SpawnActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnActions()
    {
        if (m_ok)
            ::posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnActions(SpawnActions const&) = delete;
    SpawnActions& operator=(SpawnActions const&) = delete;
    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions {};
    bool m_ok { false };
};

class SpawnAttributes {
public:
    SpawnAttributes() { m_ok = ::posix_spawnattr_init(&m_attributes) == 0; }
    ~SpawnAttributes()
    {
        if (m_ok)
            ::posix_spawnattr_destroy(&m_attributes);
    }
    SpawnAttributes(SpawnAttributes const&) = delete;
    SpawnAttributes& operator=(SpawnAttributes const&) = delete;
    bool ok() const { return m_ok; }
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes {};
    bool m_ok { false };
};

// Waits for the child until the deadline, then kills it; its exit status, or -1.
int reap(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    // The child is asked about before the clock, so one that has already ended still gives its
    // real status even when the deadline has passed. An exit with 2 returns 2; death by a signal
    // returns -1.
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so a blocking wait is fine here; without it the killed
            // child would stay behind as a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}

Result<ControlFields> parse_dpkg_fields(std::string_view output)
{
    ControlFields fields;
    while (!output.empty()) {
        std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // Without a final newline the rest is the last line. A newline at the very end leaves
        // nothing over, but a blank line in between is refused below.
        output = end == std::string_view::npos ? std::string_view {} : output.substr(end + 1);
        if (line.empty() || line.front() == ' ' || line.front() == '\t')
            return fail("a field of more than one line");
        // Only the first colon separates, so "Version: 1:2.0" gives the value "1:2.0" with its
        // epoch intact.
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return fail("a line that is no field");
        std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.remove_suffix(1);
        std::optional<std::string>* slot = name == "Package" ? &fields.package
            : name == "Version"                             ? &fields.version
            : name == "Architecture"                        ? &fields.architecture
                                                            : nullptr;
        if (!slot)
            continue;
        // This tests whether the field was seen, not whether it has text: "Package:" stores an
        // empty string, and a second "Package" line is still refused. A field that never appears
        // is no error here; its optional stays unset for the caller to judge.
        if (*slot)
            return fail("a field given twice");
        *slot = std::string(value);
    }
    return fields;
}

Result<ToolRun> run_tool(std::vector<std::string> const& argv, int input, std::chrono::milliseconds limit, std::size_t output_limit)
{
    // One deadline covers both reading the output and waiting for the exit, so a slow writer does
    // not get the limit twice.
    auto const deadline = std::chrono::steady_clock::now() + limit;
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
        return fail(with_system_error("cannot start " + argv.front(), errno));
    UniqueFd read_end(pipe_ends[0]);
    UniqueFd write_end(pipe_ends[1]);

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok())
        return fail("cannot start " + argv.front());
    // dup2 clears close-on-exec on the copy: the child gets exactly these three descriptors.
    if (input >= 0)
        ::posix_spawn_file_actions_adddup2(actions.get(), input, STDIN_FILENO);
    else
        ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The update thread's blocked signals and ignored SIGPIPE are not the tool's.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    // An ignored signal stays ignored across exec, so SIGPIPE has to be named here to get its
    // default action back.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> environment { "LC_ALL=C" };
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0)
            environment.emplace_back(*entry);
    }
    // The pointers are taken only once the list is complete: growing it later could move the
    // strings and leave envp dangling. The same goes for args and words, which must all outlive
    // the spawn call.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (int error = ::posix_spawn(&pid, args[0], actions.get(), attributes.get(), args.data(), envp.data()); error != 0)
        return fail(with_system_error("cannot start " + argv.front(), error));
    // While this process held a write end, read() would never report end of file, and each run
    // would last until the deadline.
    write_end.reset();

    ToolRun run;
    bool too_long = false;
    for (;;) {
        // Recomputed on each round, so many small writes cannot stretch the limit. Less than a
        // millisecond rounds down to 0 and ends the loop.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd ready { read_end.get(), POLLIN, 0 };
        int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char buffer[4096];
        ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Exactly output_limit bytes are still accepted: with 65,536, a total of 61,440 plus 4,096
        // passes, and one byte more stops the reading.
        if (run.output.size() + static_cast<std::size_t>(n) > output_limit) {
            too_long = true;
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    read_end.reset(); // a tool still writing gets EPIPE and ends
    // After too much output the deadline is now, so a child still running is killed at once.
    // Otherwise it keeps the remaining time, since a tool may close its output before it exits.
    run.exit_status = reap(pid, too_long ? std::chrono::steady_clock::now() : deadline);
    if (too_long)
        return fail(argv.front() + " wrote more than expected");
    return run;
}

Result<bool> debian_versions_compare(std::string const& a, std::string_view op, std::string const& b, std::chrono::milliseconds limit)
{
    TRY_ASSIGN(auto run, run_tool({ dpkg, "--compare-versions", a, std::string(op), b }, -1, limit));
    // 0: true, 1: false; anything else is dpkg's error (a malformed version, for one).
    if (run.exit_status == 0 || run.exit_status == 1)
        return run.exit_status == 0;
    return fail("dpkg cannot compare the versions");
}

Status DpkgPackageCheck::check(int fd, ExpectedPackage const& expected)
{
    // The child's standard streams are set up in order: a descriptor below 3 could be replaced before it
    // is copied, and dup2 onto itself would keep close-on-exec.
    UniqueFd raised;
    if (fd <= STDERR_FILENO) {
        // Takes the lowest free descriptor from 3 up. The copy belongs to raised, which lives
        // until check() returns and so outlasts the spawn; the caller's descriptor stays open.
        raised.reset(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!raised)
            return fail(with_system_error("cannot read the package", errno));
        fd = raised.get();
    }
    TRY_ASSIGN(auto run, run_tool({ dpkg_deb, "--field", "/proc/self/fd/0", "Package", "Version", "Architecture" }, fd, m_limit));
    if (run.exit_status != 0)
        return fail("not a Debian package");
    auto fields = parse_dpkg_fields(run.output);
    if (!fields)
        return fail("unreadable control fields: " + fields.error());
    // An unset optional equals no value, so a missing field is refused here just like a wrong one,
    // and likewise for the architecture.
    if (fields->package != expected.name)
        return fail("another package than " + std::string(expected.name));
    if (fields->architecture != expected.architecture)
        return fail("built for another architecture than " + std::string(expected.architecture));
    if (!fields->version || fields->version->empty())
        return fail("no version");
    // Compared by dpkg rather than as text, since different spellings can be equal: "1.0" and
    // "0:1.0" are the same version.
    auto same = debian_versions_compare(*fields->version, "eq", expected.version, m_limit);
    if (!same)
        return fail("its version cannot be compared with the manifest's");
    if (!*same)
        return fail("its version is not the manifest's");
    // Strictly greater: with 1.9.0 running, 1.10.0 passes, while 1.9.0 itself makes dpkg exit with
    // 1 and is refused.
    auto newer = debian_versions_compare(*fields->version, "gt", expected.running_version, m_limit);
    if (!newer)
        return fail("its version cannot be compared with the running one");
    if (!*newer)
        return fail("its version is not newer than the running one");
    return {};
}

}
