// Where the match search tests put an input in memory so that a read
// outside it shows: flush against a page that cannot be read, where such a
// read faults, or at any offset from a 64-byte boundary between bytes that
// the address sanitizer is told not to allow and that would change the
// result if a kernel let them into its lanes. A fault or a sanitizer report
// names the case being run and the position before the process dies.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lz77.h"
#include "match_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define LZ77_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LZ77_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(LZ77_TEST_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace lz77_test {

// ---------------------------------------------------------------------------
// What a fault or a sanitizer report names: the case being run, set before
// each run, and the position, set before each call (-1 in the encoding
// loop).

inline char fault_case[200];
inline volatile lz77_size fault_position = -1;

inline void write_text(const char* text) {
  // Nothing to do if stderr is gone: the process dies either way.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
}

// Writes the case and the position; async-signal-safe.
inline void write_fault_case() {
  char digits[24];
  char* p = digits + sizeof digits;
  *--p = '\0';
  lz77_size value = fault_position;
  const bool negative = value < 0;
  do {
    *--p = static_cast<char>('0' + (negative ? -(value % 10) : value % 10));
    value /= 10;
  } while (value != 0);
  if (negative) {
    *--p = '-';
  }
  write_text(fault_case);
  if (fault_position < 0) {
    write_text(", in the encoding loop\n");
  } else {
    write_text(", position ");
    write_text(p);
    write_text("\n");
  }
}

extern "C" inline void report_fault(int signal) {
  write_text(signal == SIGSEGV ? "\nSIGSEGV" : "\nSIGBUS");
  write_text(", a read outside the input: ");
  write_fault_case();
  // SA_RESETHAND has restored the default action: returning runs the
  // faulting load again, and that ends the process.
}

#if defined(LZ77_TEST_ADDRESS_SANITIZER)
extern "C" inline void report_sanitizer_error(const char*) {
  write_text("\nthe address sanitizer's report above came from: ");
  write_fault_case();
}
#endif

// Installs report_fault for SIGSEGV and SIGBUS, and the sanitizer's report
// callback, for as long as it lives.
class fault_report {
 public:
  fault_report() {
    struct sigaction action {};
    action.sa_handler = report_fault;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &old_segv_);
    sigaction(SIGBUS, &action, &old_bus_);
#if defined(LZ77_TEST_ADDRESS_SANITIZER)
    __asan_set_error_report_callback(report_sanitizer_error);
#endif
  }
  fault_report(const fault_report&) = delete;
  fault_report& operator=(const fault_report&) = delete;
  ~fault_report() {
#if defined(LZ77_TEST_ADDRESS_SANITIZER)
    __asan_set_error_report_callback(nullptr);
#endif
    sigaction(SIGSEGV, &old_segv_, nullptr);
    sigaction(SIGBUS, &old_bus_, nullptr);
  }

 private:
  struct sigaction old_segv_ {};
  struct sigaction old_bus_ {};
};

// ---------------------------------------------------------------------------

enum class placement {
  // The input's last byte is the last readable byte: input + n is the first
  // byte of an unreadable page.
  end_at_guard,
  // The input's first byte is the first readable byte after an unreadable
  // page.
  start_after_guard,
};

inline const char* placement_name(placement where) {
  return where == placement::end_at_guard ? "end at guard" : "start after guard";
}

// An unreadable page, readable pages for at least `capacity` bytes, and
// another unreadable page.
class guarded_pages {
 public:
  explicit guarded_pages(std::size_t capacity) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    readable_ = (capacity + page_ - 1) / page_ * page_;
    void* base =
        mmap(nullptr, readable_ + 2 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base != MAP_FAILED) {
      base_ = static_cast<std::uint8_t*>(base);
    }
  }
  guarded_pages(const guarded_pages&) = delete;
  guarded_pages& operator=(const guarded_pages&) = delete;
  ~guarded_pages() {
    if (base_ != nullptr) {
      munmap(base_, readable_ + 2 * page_);
    }
  }

  bool mapped() const { return base_ != nullptr; }

  // Copies bytes[0 .. n) flush against one of the unreadable pages and
  // leaves the readable pages read-only, so that a write faults as well.
  // Returns where the input starts, or null if the protection failed.
  // Requires n <= the capacity.
  const std::uint8_t* place(const std::uint8_t* bytes, lz77_size n, placement where) {
    std::uint8_t* const low = base_ + page_;
    if (mprotect(low, readable_, PROT_READ | PROT_WRITE) != 0) {
      return nullptr;
    }
    std::uint8_t* const input =
        where == placement::end_at_guard ? low + readable_ - static_cast<std::size_t>(n) : low;
    if (n > 0) {
      std::memcpy(input, bytes, static_cast<std::size_t>(n));
    }
    if (mprotect(low, readable_, PROT_READ) != 0) {
      return nullptr;
    }
    return input;
  }

 private:
  std::size_t page_ = 0;
  std::size_t readable_ = 0;
  std::uint8_t* base_ = nullptr;
};

// ---------------------------------------------------------------------------

// The bytes that lie around an input in a framed block: `before` ends right
// before its first byte and `after` starts right after its last.
inline constexpr lz77_size LZ77_TEST_FRAME = 128;

struct framed_bytes {
  byte_string before;  // LZ77_TEST_FRAME bytes
  byte_string bytes;   // the input
  byte_string after;   // LZ77_TEST_FRAME bytes
};

// A 64-byte aligned block that holds an input at an offset of 0 to 63 bytes
// from a 64-byte boundary, with the frame's bytes on either side. Aligned
// loads can read a line's bytes on either side of an input without a
// fault, so two things show such a read instead: the frame's bytes, which
// a test chooses so that a kernel that let them into its lanes would find
// a different match; and, under the address sanitizer, every byte of the
// block outside the input is poisoned. The sanitizer poisons whole 8-byte
// granules before the input's first byte (the granule that holds it stays
// readable) and exactly from the byte after its last.
class framed_block {
 public:
  static constexpr lz77_size ALIGNMENT = 64;

  explicit framed_block(lz77_size capacity)
      : size_(static_cast<std::size_t>(LZ77_TEST_FRAME + capacity + LZ77_TEST_FRAME)) {
    void* base = nullptr;
    if (posix_memalign(&base, ALIGNMENT, size_) == 0) {
      base_ = static_cast<std::uint8_t*>(base);
    }
  }
  framed_block(const framed_block&) = delete;
  framed_block& operator=(const framed_block&) = delete;
  ~framed_block() {
    if (base_ != nullptr) {
      unpoison();
      std::free(base_);
    }
  }

  bool allocated() const { return base_ != nullptr; }

  // Lays out input.bytes at `offset` (0 to 63) past the 64-byte boundary
  // LZ77_TEST_FRAME - 64 bytes into the block, input.before's last bytes
  // before it and input.after after it (zeros beyond), and poisons all but
  // the input. Returns where the input starts. Requires input.bytes to fit
  // the capacity, and the frame's two parts to hold LZ77_TEST_FRAME bytes.
  const std::uint8_t* place(const framed_bytes& input, lz77_size offset) {
    unpoison();
    const auto n = input.bytes.size();
    const auto lead = static_cast<std::size_t>(LZ77_TEST_FRAME - ALIGNMENT + offset);
    std::uint8_t* const start = base_ + lead;
    std::memcpy(base_, input.before.data() + input.before.size() - lead, lead);
    if (n > 0) {
      std::memcpy(start, input.bytes.data(), n);
    }
    const std::size_t rest = size_ - lead - n;
    const std::size_t framed = rest < input.after.size() ? rest : input.after.size();
    std::memcpy(start + n, input.after.data(), framed);
    std::memset(start + n + framed, 0, rest - framed);
#if defined(LZ77_TEST_ADDRESS_SANITIZER)
    ASAN_POISON_MEMORY_REGION(base_, lead);
    ASAN_POISON_MEMORY_REGION(start + n, size_ - lead - n);
#endif
    return start;
  }

 private:
  void unpoison() {
#if defined(LZ77_TEST_ADDRESS_SANITIZER)
    ASAN_UNPOISON_MEMORY_REGION(base_, size_);
#endif
  }

  std::size_t size_;
  std::uint8_t* base_ = nullptr;
};

// ---------------------------------------------------------------------------

// Runs `kernel` at every position of input[0 .. n), wherever it has been
// placed, then the encoding loop with it and the kernel's own loop, against the reference's
// pairs `want` and stream `want_stream`. `where` names the input and its
// placement in every report, a fault's and the sanitizer's included.
inline void check_placed_kernel(const kernel_under_test& kernel, const std::string& where,
                                const std::uint8_t* input, lz77_size n,
                                const std::vector<lz77_match>& want,
                                const byte_string& want_stream) {
  std::snprintf(fault_case, sizeof fault_case, "%s, %s", kernel.name, where.c_str());
  int mismatches = 0;
  for (lz77_size position = 0; position < n; ++position) {
    fault_position = position;
    const lz77_match got = kernel.find(input, n, position);
    const lz77_match expected = want[static_cast<std::size_t>(position)];
    if ((got.length != expected.length || got.distance != expected.distance) &&
        ++mismatches <= 3) {
      ADD_FAILURE() << describe_mismatch(kernel.name, where, input, n, position, got, expected);
    }
  }
  fault_position = -1;
  EXPECT_EQ(compress_with(input, n, kernel.find), want_stream) << kernel.name << ", " << where;
  EXPECT_EQ(compress_own(input, n, kernel.compress), want_stream)
      << kernel.name << ", its own loop, " << where;
}

}  // namespace lz77_test
