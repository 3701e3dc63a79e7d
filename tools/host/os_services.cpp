/*
 * Supplies one implementation per system of the operating-system services the host uses: loading a
 * driver library and looking up its symbols, setting environment values and the process time zone,
 * UTC and local calendar conversions, a sleep that ends early on an interrupt flag, process CPU
 * time, peak memory and thread counts, and a TCP reachability check. The _WIN32 test picks the
 * Windows or the POSIX branch at build time, so only one set is compiled. The handle from
 * OpenLibrary is what LibrarySymbol and CloseLibrary take. SetProcessTimeZone changes TZ for the
 * whole process, and LocalParts follows it afterwards.
 */
#include "host/os_services.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: the headers below rely on it.
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <vector>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>
#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#endif

namespace fennocap::host {

#ifdef _WIN32

namespace {

// Two passes: the first call returns the UTF-16 length needed, the second fills a buffer of that
// size; empty or unconvertible text gives an empty string.
std::wstring ToWide(const std::string& text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// FormatMessage allocates the text itself, which LocalFree releases; trailing newlines, carriage
// returns and spaces are trimmed, giving "error N (text)" or just "error N" when the system has no
// message.
std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return "error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}

// FILETIME counts 100-nanosecond ticks split into two 32-bit halves; 1e7 ticks make one second, so
// 25,000,000 ticks give 2.5.
double Seconds(const FILETIME& time) {
    const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks) / 1e7;
}

}  // namespace

const char* DriverLibraryFileName() {
    return "fennocap.dll";
}

std::string ProgramDirectory() {
    std::vector<char> buffer(32768);
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A return equal to the buffer size means the path was truncated, so empty is returned instead
    // of a wrong directory.
    if (length == 0 || length >= buffer.size())
        return {};
    std::string path(buffer.data(), length);
    const std::size_t slash = path.find_last_of("\\/");
    // Keeps the separator, so C:\bin\fennocap-host.exe gives C:\bin\; a path with no separator
    // gives empty.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void* OpenLibrary(const std::string& path, std::string& error) {
    // The UTF-8 path is converted to UTF-16 so non-ASCII paths load; GetLastError is read at once,
    // before other calls can overwrite it.
    HMODULE module = ::LoadLibraryW(ToWide(path).c_str());
    if (module == nullptr)
        error = "LoadLibrary " + path + ": " + SystemMessage(::GetLastError());
    return reinterpret_cast<void*>(module);
}

void CloseLibrary(void* handle) {
    ::FreeLibrary(reinterpret_cast<HMODULE>(handle));
}

void* LibrarySymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}

bool SetEnvironmentValue(const char* name, const std::string& value) {
    return ::_putenv_s(name, value.c_str()) == 0;
}

// _tzset makes the C runtime reread TZ, so later LocalParts calls use the new zone.
void SetProcessTimeZone(const std::string& zone) {
    (void)::_putenv_s("TZ", zone.c_str());
    ::_tzset();
}

// _mkgmtime reads the parts as UTC rather than local time and may normalise them in place, hence
// the non-const reference.
std::time_t UtcSecondsFromParts(std::tm& parts) {
    return ::_mkgmtime(&parts);
}

bool UtcParts(std::time_t seconds, std::tm& parts) {
    return ::gmtime_s(&parts, &seconds) == 0;
}

bool LocalParts(std::time_t seconds, std::tm& parts) {
    return ::localtime_s(&parts, &seconds) == 0;
}

void SleepUnlessInterrupted(const std::atomic<bool>& interrupted, int milliseconds) {
    // A console handler runs on a thread of its own and cannot cut a Sleep
    // short: look at the flag often enough to answer Ctrl-C promptly.
    constexpr int kStepMs = 250;
    while (milliseconds > 0 && !interrupted.load()) {
        // Waits in steps of at most 250 ms, so 600 ms sleeps 250, 250 and 100, stopping before any
        // step that finds the flag set.
        const int step = milliseconds < kStepMs ? milliseconds : kStepMs;
        ::Sleep(static_cast<DWORD>(step));
        milliseconds -= step;
    }
}

double ProcessCpuSeconds() {
    FILETIME created{}, exited{}, kernel{}, user{};
    // Kernel plus user time; the creation and exit times are fetched only because the call
    // requires them; 0 if the call fails.
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0.0;
    return Seconds(kernel) + Seconds(user);
}

long PeakMemoryKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    // The peak working set is in bytes and becomes KiB here.
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

std::size_t ProcessThreadCount() {
    // The snapshot lists the threads of every process, so only those owned by this process are
    // counted; 0 when no snapshot can be taken.
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == self ? 1 : 0;
    ::CloseHandle(snapshot);
    return count;
}

// No probe on Windows: the result is always kNotChecked, with a detail saying so.
TcpProbeResult ProbeTcpPort(const std::string&, unsigned short, int, std::string& detail) {
    detail = "not checked on this system";
    return TcpProbeResult::kNotChecked;
}

#else

const char* DriverLibraryFileName() {
    return "libfennocap.so";
}

std::string ProgramDirectory() {
    std::error_code error;
    // /proc/self/exe links to the running program; when it cannot be read, the result is empty.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return program.parent_path().string() + "/";
}

// RTLD_NOW resolves every symbol at load time, so an unresolved one makes OpenLibrary fail with
// dlerror's text instead of failing later inside a call.
void* OpenLibrary(const std::string& path, std::string& error) {
    // RTLD_LOCAL: the driver's own symbols stay its own, as with a recorder.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
    }
    return handle;
}

void CloseLibrary(void* handle) {
    ::dlclose(handle);
}

void* LibrarySymbol(void* handle, const char* name) {
    return ::dlsym(handle, name);
}

bool SetEnvironmentValue(const char* name, const std::string& value) {
    return ::setenv(name, value.c_str(), 1) == 0;
}

// tzset rereads TZ, so localtime_r in LocalParts uses the new zone afterwards.
void SetProcessTimeZone(const std::string& zone) {
    (void)::setenv("TZ", zone.c_str(), 1);
    ::tzset();
}

// timegm reads the parts as UTC and may normalise them in place.
std::time_t UtcSecondsFromParts(std::tm& parts) {
    return ::timegm(&parts);
}

bool UtcParts(std::time_t seconds, std::tm& parts) {
    return ::gmtime_r(&seconds, &parts) != nullptr;
}

bool LocalParts(std::time_t seconds, std::tm& parts) {
    return ::localtime_r(&seconds, &parts) != nullptr;
}

void SleepUnlessInterrupted(const std::atomic<bool>& interrupted, int milliseconds) {
    // One sleep: a timer that runs out costs the process far more than the
    // sleep's length suggests, so the host does not wake to look at the
    // flag. The signal that sets it ends the sleep (EINTR), or, arriving
    // just before the sleep began, lets it run out; after any other signal
    // the sleep goes on for what is left.
    timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // The timespec splits the milliseconds, so 1500 gives 1 s and 500,000,000 ns; nanosleep writes
    // what is left back into remaining. The loop ends when the sleep completes, when the flag is
    // set, or when nanosleep fails with anything other than EINTR.
    while (!interrupted.load() && ::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed separately, and the microsecond sum may exceed a second,
    // which the division absorbs: 1 s 700000 µs plus 0 s 500000 µs gives 2.2.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is already in kilobytes.
    return usage.ru_maxrss;
}

std::size_t ProcessThreadCount() {
    std::size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(tasks);
    }
    return count;
}

TcpProbeResult ProbeTcpPort(const std::string& address, unsigned short port, int timeoutMs, std::string& detail) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    // Only numeric IPv4 text is accepted; a host name is not resolved and gives kNotChecked.
    if (inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
        detail = "not an IPv4 address";
        return TcpProbeResult::kNotChecked;
    }
    // Non-blocking, so connect returns at once with EINPROGRESS and poll can bound the wait by
    // timeoutMs.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        detail = std::strerror(errno);
        return TcpProbeResult::kFailed;
    }
    int error = 0;
    // A connect that completes immediately leaves error at 0; any other immediate errno, such as
    // ECONNREFUSED, is kept as it is.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // Writability means the attempt has finished; SO_ERROR then holds its outcome, 0 on
            // success.
            pollfd waiting{fd, POLLOUT, 0};
            const int ready = poll(&waiting, 1, timeoutMs);
            socklen_t length = sizeof(error);
            if (ready == 0) {
                error = ETIMEDOUT;
            } else if (ready < 0) {
                error = errno;
            } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
        }
    }
    // The socket only tests reachability, and it is closed on every path after it was created.
    close(fd);
    detail = error == 0 ? "" : std::strerror(error);
    // 0 maps to accepted, ECONNREFUSED to refused, ETIMEDOUT (from poll or the kernel) to timed
    // out, and anything else to failed, with the strerror text in detail.
    if (error == 0)
        return TcpProbeResult::kAccepted;
    if (error == ECONNREFUSED)
        return TcpProbeResult::kRefused;
    return error == ETIMEDOUT ? TcpProbeResult::kTimedOut : TcpProbeResult::kFailed;
}

#endif

}  // namespace fennocap::host
