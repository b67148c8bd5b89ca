/*
 * Checks what a fatal error writes to standard error and which thread name it reports. The two
 * report tests capture standard error around the call and first set or clear the backtrace switch,
 * because the environment is shared by the whole process.
 */
#include "orl/base/fatal.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>

namespace {

TEST(fatal, report_names_thread_location_message_and_hint) {
  unsetenv(orl::backtrace_switch);
  testing::internal::CaptureStderr();
  EXPECT_THROW(orl::raise_fatal("something broke"), orl::fatal_exit);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("thread 'main'"), std::string::npos) << out;
  EXPECT_NE(out.find("fatal_test.cpp:"), std::string::npos) << out;
  EXPECT_NE(out.find("\nsomething broke\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ORLENDIS_BACKTRACE=1"), std::string::npos) << out;
}

TEST(fatal, backtrace_switch_prints_frames) {
  // The last argument overwrites an inherited value.
  setenv(orl::backtrace_switch, "1", 1);
  testing::internal::CaptureStderr();
  orl::write_fatal_report("with frames");
  const std::string out = testing::internal::GetCapturedStderr();
  unsetenv(orl::backtrace_switch);
  EXPECT_NE(out.find("backtrace:\n"), std::string::npos) << out;
  // A real backtrace names this function's frames through the dynamic symbol table.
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
