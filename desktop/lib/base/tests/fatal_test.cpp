#include "orl/base/fatal.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>

namespace {

TEST(fatal, report_names_thread_location_message_and_hint) {
  unsetenv(orl::backtrace_switch);
  const auto failure = orl::raise_fatal(orl::error_kind::internal, "something broke");
  testing::internal::CaptureStderr();
  orl::write_fatal_report(failure);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("thread 'main'"), std::string::npos) << out;
  EXPECT_NE(out.find("fatal_test.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find("\nsomething broke\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ORLENDIS_BACKTRACE=1"), std::string::npos) << out;
}

TEST(fatal, a_thrown_failure_carries_its_message_and_place) {
  unsetenv(orl::backtrace_switch);
  try {
    orl::throw_fatal("thrown here");
    ADD_FAILURE() << "throw_fatal returned";
  } catch (const orl::fatal_exit& exit) {
    EXPECT_EQ(exit.failure.message, "thrown here");
    EXPECT_NE(std::string(exit.failure.where.file_name()).find("fatal_test.cpp"),
              std::string::npos);
    EXPECT_TRUE(exit.failure.trace.empty()) << "no backtrace was asked for";
  }
}

// The backtrace is the stack where the failure was made, not where it is reported.
[[gnu::noinline]] orl::error made_deep_down() {
  return orl::raise_fatal(orl::error_kind::internal, "with frames");
}

TEST(fatal, backtrace_switch_prints_the_frames_of_the_place_that_made_the_failure) {
  const struct {
    const char* value;
    bool frames;
  } cases[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}};
  for (const auto& c : cases) {
    setenv(orl::backtrace_switch, c.value, 1);
    const auto failure = made_deep_down();
    unsetenv(orl::backtrace_switch);
    testing::internal::CaptureStderr();
    orl::write_fatal_report(failure);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("backtrace:\n") != std::string::npos, c.frames) << c.value << ": " << out;
    EXPECT_EQ(out.find("hint: run with") != std::string::npos, !c.frames) << c.value;
    // A real backtrace names the frames through the dynamic symbol table.
    EXPECT_EQ(out.find("raise_fatal") != std::string::npos, c.frames) << c.value << ": " << out;
  }
}

TEST(fatal, a_report_made_on_the_spot_has_its_own_frames) {
  setenv(orl::backtrace_switch, "1", 1);
  testing::internal::CaptureStderr();
  orl::write_fatal_report("with frames");
  const std::string out = testing::internal::GetCapturedStderr();
  unsetenv(orl::backtrace_switch);
  EXPECT_NE(out.find("backtrace:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("write_fatal_report"), std::string::npos) << out;
}

TEST(fatal, other_threads_report_their_own_name) {
  std::string name;
  std::thread worker([&] {
    // Linux limits a thread name to 15 characters plus the terminator; this one has 11. The join
    // below makes the write to name visible before it is read.
    pthread_setname_np(pthread_self(), "ctx-builder");
    name = orl::current_thread_name();
  });
  worker.join();
  EXPECT_EQ(name, "ctx-builder");
}

}  // namespace
