/*
 * Checks that build_context_on_thread runs its callable on a separate named thread with a large
 * stack and keeps two kinds of failure apart. The outer result tells whether the thread started;
 * the value inside it is empty when the build itself ended abnormally, and the report then goes to
 * standard error under that thread's name. The last test starves a child process of address space,
 * so that the thread cannot start and the outer result carries the error.
 */
#include "context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "orl/base/fatal.hpp"

namespace {

struct thread_facts {
  std::string name;
  size_t stack_bytes = 0;
  std::thread::id id;
};

thread_facts facts_of_this_thread() {
  thread_facts facts;
  facts.name = orl::current_thread_name();
  facts.id = std::this_thread::get_id();
  pthread_attr_t attributes;
  // The attributes are filled in by this call, so they are read and destroyed only after it
  // succeeds; on failure stack_bytes stays 0 and the size check in the test fails.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &facts.stack_bytes);
    pthread_attr_destroy(&attributes);
  }
  return facts;
}

TEST(context_thread, builds_on_a_named_thread_with_an_8_mib_stack) {
  thread_facts seen;
  // The build writes to seen through a reference, so the checks below rely on the call returning
  // after the build has ended.
  auto context = orl::shell::build_context_on_thread([&] {
    seen = facts_of_this_thread();
    return orl::app_context{};
  });
  ASSERT_TRUE(context.has_value()) << context.error().message;
  EXPECT_TRUE(context->has_value());
  EXPECT_EQ(seen.name, "app-context-new");
  // 8 * 1024 * 1024 = 8388608.
  EXPECT_EQ(seen.stack_bytes, 8388608u);
  EXPECT_NE(seen.id, std::this_thread::get_id()) << "not on the calling thread";
}

TEST(context_thread, abnormal_end_gives_no_context_and_a_report_from_that_thread) {
  struct failing_build {
    const char* why;
    std::function<orl::app_context()> build;
  };
  const failing_build cases[] = {
      {"a fatal failure raised in the build",
       []() -> orl::app_context { orl::throw_fatal("version constant did not parse"); }},
      {"an exception escaping the build",
       []() -> orl::app_context { throw std::runtime_error("version constant did not parse"); }},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto context = orl::shell::build_context_on_thread(c.build);
    const std::string report = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(context.has_value()) << c.why << ": the thread did start";
    EXPECT_FALSE(context->has_value()) << c.why;
    EXPECT_NE(report.find("fatal error in thread 'app-context-new'"), std::string::npos)
        << c.why << ": " << report;
    EXPECT_NE(report.find("version constant did not parse"), std::string::npos) << c.why;
  }
}

// AddressSanitizer keeps its own address-space reservations, which a cap would break.
#if defined(__SANITIZE_ADDRESS__)
#define ORL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORL_UNDER_ASAN 1
#endif
#endif

#if !defined(ORL_UNDER_ASAN)
// Leaves the process too little address space for an 8 MiB stack, so that the thread cannot start.
void cap_address_space_below_a_new_stack() {
  std::size_t pages = 0;
  // The first field of statm is the total virtual size in pages, the quantity that RLIMIT_AS
  // limits. Adding 2 MiB to it leaves some room for small allocations but not for the stack.
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (2u << 20);
  const rlimit cap{limit, limit};
  setrlimit(RLIMIT_AS, &cap);
}

TEST(context_thread_death, a_thread_that_cannot_start_is_a_fatal_failure_of_the_main_thread) {
  // The threadsafe style runs the test binary afresh for the child. The statement of EXPECT_EXIT
  // runs in that child, so the address-space cap does not touch the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cap_address_space_below_a_new_stack();
        const auto context = orl::shell::build_context_on_thread([] { return orl::app_context{}; });
        if (context) {
          // This text cannot match the pattern expected below, so a thread that starts after all
          // fails the test.
          std::fputs("the thread started\n", stderr);
          std::_Exit(0);
        }
        // As main reports it.
        orl::write_fatal_report(context.error());
        std::_Exit(orl::fatal_exit_status);
      },
      testing::ExitedWithCode(orl::fatal_exit_status),
      "fatal error in thread 'main' at [^\n]*context_thread.cpp:[0-9]+:[0-9]+:\n"
      "unable to create thread with 8MiB stack: error [0-9]+ \\([A-Z]+\\): [^\n]+\n");
}
#endif

}  // namespace
