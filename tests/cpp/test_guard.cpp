// Reads stay inside the input: every kernel, and the encoding loop with it,
// on inputs placed flush against a page that cannot be read, either right
// after the input's last byte or right before its first. A read past either
// end faults, and the handler below names the case before the process dies.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "match_support.h"

namespace {

using lz77_test::byte_string;
using lz77_test::kernel_under_test;

// ---------------------------------------------------------------------------
// What the fault handler reports: the case being run, set before each run,
// and the position, set before each call.

char fault_case[200];
volatile lz77_size fault_position = -1;

void write_text(const char* text) {
  // Nothing to do if stderr is gone: the process dies either way.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, std::strlen(text));
}

extern "C" void report_fault(int signal) {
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
  write_text(signal == SIGSEGV ? "\nSIGSEGV" : "\nSIGBUS");
  write_text(", a read outside the input: ");
  write_text(fault_case);
  if (fault_position < 0) {
    write_text(", in the encoding loop\n");
  } else {
    write_text(", position ");
    write_text(p);
    write_text("\n");
  }
  // SA_RESETHAND has restored the default action: returning runs the
  // faulting load again, and that ends the process.
}

// Installs report_fault for SIGSEGV and SIGBUS for as long as it lives.
class fault_report {
 public:
  fault_report() {
    struct sigaction action {};
    action.sa_handler = report_fault;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &old_segv_);
    sigaction(SIGBUS, &action, &old_bus_);
  }
  fault_report(const fault_report&) = delete;
  fault_report& operator=(const fault_report&) = delete;
  ~fault_report() {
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
  const std::uint8_t* place(const byte_string& bytes, lz77_size n, placement where) {
    std::uint8_t* const low = base_ + page_;
    if (mprotect(low, readable_, PROT_READ | PROT_WRITE) != 0) {
      return nullptr;
    }
    std::uint8_t* const input =
        where == placement::end_at_guard ? low + readable_ - static_cast<std::size_t>(n) : low;
    if (n > 0) {
      std::memcpy(input, bytes.data(), static_cast<std::size_t>(n));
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

// Every length up to a few hundred, then lengths around the window's reach
// and past a page.
std::vector<lz77_size> lengths() {
  std::vector<lz77_size> all;
  for (lz77_size n = 0; n <= 300; ++n) {
    all.push_back(n);
  }
  for (lz77_size n : {1000, 2047, 2048, 2049, 4096, 5000}) {
    all.push_back(n);
  }
  return all;
}

constexpr lz77_size longest_input = 5000;

struct content {
  const char* name;
  byte_string bytes;  // longest_input bytes; an input of n bytes is the first n
};

std::ostream& operator<<(std::ostream& os, const content& c) { return os << c.name; }

// Contents where the kernels stop early (zeros, a short period: the longest
// match at once), never (random bytes) and in between.
std::vector<content> contents() {
  std::mt19937_64 rng(0x6A4D0001);
  return {{"zeros", byte_string(longest_input, 0)},
          {"random", lz77_test::random_bytes(rng, longest_input)},
          {"two_symbols", lz77_test::random_over(rng, longest_input, {0x00, 0xFF})},
          {"period3", lz77_test::periodic(lz77_test::random_bytes(rng, 3), longest_input)},
          {"copies", lz77_test::random_with_copies(rng, longest_input, {})}};
}

// One test per content, so that the reference's pairs and stream for each
// length are worked out once and then compared with every kernel in both
// placements.
class GuardPages : public ::testing::TestWithParam<content> {};

// Runs every usable kernel at every position of every length of the
// content, placed against either guard, compares each pair with the
// reference, and then the stream of the encoding loop with the kernel with
// the stream with the reference.
TEST_P(GuardPages, ReadsStayInsideTheInput) {
  const content& source = GetParam();
  const std::vector<kernel_under_test> kernels = lz77_test::usable_kernels();
  guarded_pages pages(static_cast<std::size_t>(longest_input));
  ASSERT_TRUE(pages.mapped()) << "mmap failed";
  const fault_report report;
  for (const lz77_size n : lengths()) {
    const std::vector<lz77_match> want = lz77_test::reference_matches(source.bytes.data(), n);
    const byte_string want_stream =
        lz77_test::compress_with(source.bytes.data(), n, lz77_find_match_reference);
    for (const placement where : {placement::end_at_guard, placement::start_after_guard}) {
      const std::uint8_t* const input = pages.place(source.bytes, n, where);
      ASSERT_NE(input, nullptr) << "mprotect failed";
      const char* const placed =
          where == placement::end_at_guard ? "end at guard" : "start after guard";
      for (const kernel_under_test& kernel : kernels) {
        std::snprintf(fault_case, sizeof fault_case, "%s, %s, %s, n %td", kernel.name, source.name,
                      placed, n);
        int mismatches = 0;
        for (lz77_size position = 0; position < n; ++position) {
          fault_position = position;
          const lz77_match got = kernel.find(input, n, position);
          const lz77_match expected = want[static_cast<std::size_t>(position)];
          if ((got.length != expected.length || got.distance != expected.distance) &&
              ++mismatches <= 3) {
            ADD_FAILURE() << lz77_test::describe_mismatch(kernel.name, fault_case, input, n,
                                                          position, got, expected);
          }
        }
        fault_position = -1;
        EXPECT_EQ(lz77_test::compress_with(input, n, kernel.find), want_stream) << fault_case;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Contents, GuardPages, ::testing::ValuesIn(contents()),
                         [](const ::testing::TestParamInfo<content>& info) {
                           return std::string(info.param.name);
                         });
// The guard itself: one byte past either end of a placed input faults, and
// the handler names the case.
TEST(GuardPagesDeathTest, AReadPastEitherEndFaults) {
  guarded_pages pages(100);
  ASSERT_TRUE(pages.mapped());
  const byte_string bytes(100, 7);
  const auto read = [](const std::uint8_t* at) {
    const fault_report report;
    std::snprintf(fault_case, sizeof fault_case, "the guard's own check");
    return *static_cast<const volatile std::uint8_t*>(at);
  };
  const std::uint8_t* input = pages.place(bytes, 100, placement::end_at_guard);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(read(input + 99), 7);
  EXPECT_DEATH(read(input + 100), "a read outside the input: the guard's own check");
  input = pages.place(bytes, 100, placement::start_after_guard);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(read(input), 7);
  EXPECT_DEATH(read(input - 1), "a read outside the input: the guard's own check");
}

}  // namespace
