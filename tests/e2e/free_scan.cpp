// A free() hook for LD_PRELOAD: every block handed back to the heap is searched for the
// test's secrets before it is freed, and each hit is written as one line to a report file.
// Active only in the two programs named below, never in WebKit's helper processes.
//
//   HW_FREE_SCAN_SECRETS   a file holding the secrets, each ended by a line feed (at most 8,
//                          each < 256 bytes); a file, so no copy of the environment holds them
//   HW_FREE_SCAN_REPORT    report path prefix; each process writes PREFIX.PID
//   HW_FREE_SCAN_BACKTRACE set: each hit is followed by the backtrace of the free
//
// The hook runs on every thread and inside the allocator's callers, so it never allocates,
// takes no lock and makes only async-signal-safe calls (write, memmem over the block).
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" void __libc_free(void*);
extern "C" void* __libc_realloc(void*, std::size_t);

namespace {

constexpr int kMaxSecrets = 8;
constexpr std::size_t kMaxSecret = 256;

// Plain data, zero before any code runs: a dynamic initialiser could run after start().
struct Secret {
    char bytes[kMaxSecret];
    std::size_t size;
};

Secret secrets[kMaxSecrets];
int secret_count = 0;
int report_fd = -1;
bool with_backtrace = false;
std::atomic<bool> active{false};

using FreeFn = void (*)(void*);
using ReallocFn = void* (*)(void*, std::size_t);
// Until dlsym has answered (it may free memory itself), glibc's own entry points serve.
std::atomic<FreeFn> real_free{nullptr};
std::atomic<ReallocFn> real_realloc{nullptr};
__attribute__((tls_model("initial-exec"))) thread_local bool inside = false;

void put(const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(report_fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

void put_number(std::size_t value) {
    char digits[24];
    int at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && at > 0);
    put(digits + at, sizeof digits - static_cast<std::size_t>(at));
}

bool watching() { return active.load(std::memory_order_relaxed) && !inside; }

// Bit i set: secret i is in the block.
unsigned found_in(const void* block, std::size_t size) {
    unsigned found = 0;
    for (int i = 0; i < secret_count; ++i) {
        if (::memmem(block, size, secrets[i].bytes, secrets[i].size) != nullptr) found |= 1u << i;
    }
    return found;
}

void report(unsigned found, std::size_t size, const char* how) {
    inside = true;
    const int saved_errno = errno;
    for (int i = 0; i < secret_count; ++i) {
        if ((found & (1u << i)) == 0) continue;
        put("secret ", 7);
        put_number(static_cast<std::size_t>(i));
        put(" in a ", 6);
        put(how, std::strlen(how));
        put(" block of ", 10);
        put_number(size);
        put(" bytes\n", 7);
        if (with_backtrace) {
            void* frames[32];
            const int depth = ::backtrace(frames, 32);
            ::backtrace_symbols_fd(frames, depth, report_fd);
            put("--\n", 3);
        }
    }
    errno = saved_errno;
    inside = false;
}

void scan(void* block, const char* how) {
    if (block == nullptr || !watching()) return;
    inside = true;
    const std::size_t size = malloc_usable_size(block);
    const unsigned found = found_in(block, size);
    inside = false;
    if (found != 0) report(found, size, how);
}

bool watched_program() {
    const char* name = program_invocation_short_name;
    return std::strcmp(name, "hearthwick") == 0 || std::strcmp(name, "hearthwick-dashboard") == 0;
}

__attribute__((constructor)) void start() {
    if (!watched_program()) return;
    const char* secrets_path = std::getenv("HW_FREE_SCAN_SECRETS");
    const char* report = std::getenv("HW_FREE_SCAN_REPORT");
    if (secrets_path == nullptr || report == nullptr) return;
    static char list[kMaxSecrets * kMaxSecret + 1];
    const int in = ::open(secrets_path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    const ssize_t got = ::read(in, list, sizeof list - 1);
    ::close(in);
    if (got <= 0) return;
    list[got] = '\0';
    for (const char* p = list; *p != '\0' && secret_count < kMaxSecrets;) {
        const char* end = std::strchr(p, '\n');
        if (end == nullptr) end = p + std::strlen(p);
        const auto size = static_cast<std::size_t>(end - p);
        if (size > 0 && size < kMaxSecret) {
            std::memcpy(secrets[secret_count].bytes, p, size);
            secrets[secret_count].size = size;
            ++secret_count;
        }
        p = *end == '\0' ? end : end + 1;
    }
    char path[4096];
    const std::size_t prefix = std::strlen(report);
    if (prefix + 24 >= sizeof path) return;
    std::memcpy(path, report, prefix);
    char digits[24];
    int at = sizeof digits;
    for (auto pid = static_cast<unsigned long>(::getpid()); at > 1;) {
        digits[--at] = static_cast<char>('0' + pid % 10);
        pid /= 10;
        if (pid == 0) break;
    }
    digits[--at] = '.';
    const std::size_t length = sizeof digits - static_cast<std::size_t>(at);
    std::memcpy(path + prefix, digits + at, length);
    path[prefix + length] = '\0';
    report_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (report_fd < 0) return;
    with_backtrace = std::getenv("HW_FREE_SCAN_BACKTRACE") != nullptr;
    if (with_backtrace) {
        void* warm[2];
        ::backtrace(warm, 2);  // loads the unwinder now, not inside a free
    }
    inside = true;
    real_free.store(reinterpret_cast<FreeFn>(::dlsym(RTLD_NEXT, "free")));
    real_realloc.store(reinterpret_cast<ReallocFn>(::dlsym(RTLD_NEXT, "realloc")));
    inside = false;
    put("watching\n", 9);
    active.store(true);
}

}  // namespace

extern "C" void free(void* block) {
    scan(block, "freed");
    const FreeFn next = real_free.load(std::memory_order_relaxed);
    if (next != nullptr) {
        next(block);
    } else {
        __libc_free(block);
    }
}

// A realloc that moves the block frees the old one with what it held.
extern "C" void* realloc(void* block, std::size_t size) {
    const ReallocFn next = real_realloc.load(std::memory_order_relaxed);
    unsigned found = 0;
    std::size_t old_size = 0;
    if (block != nullptr && watching()) {
        old_size = malloc_usable_size(block);
        found = found_in(block, old_size);
    }
    void* moved = next != nullptr ? next(block, size) : __libc_realloc(block, size);
    if (found != 0 && moved != nullptr && moved != block) report(found, old_size, "moved");
    return moved;
}
