#include "context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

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
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &facts.stack_bytes);
    pthread_attr_destroy(&attributes);
  }
  return facts;
}

TEST(context_thread, builds_on_a_named_thread_with_an_8_mib_stack) {
  thread_facts seen;
  auto context = orl::shell::build_context_on_thread([&] {
    seen = facts_of_this_thread();
    return orl::app_context{};
  });
  EXPECT_TRUE(context.has_value());
  EXPECT_EQ(seen.name, "app-context-new");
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
       []() -> orl::app_context { orl::raise_fatal("version constant did not parse"); }},
      {"an exception escaping the build",
       []() -> orl::app_context { throw std::runtime_error("version constant did not parse"); }},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto context = orl::shell::build_context_on_thread(c.build);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(context.has_value()) << c.why;
    EXPECT_NE(report.find("fatal error in thread 'app-context-new'"), std::string::npos)
        << c.why << ": " << report;
    EXPECT_NE(report.find("version constant did not parse"), std::string::npos) << c.why;
  }
}

}  // namespace
