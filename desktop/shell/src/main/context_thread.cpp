#include "context_thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "orl/base/fatal.hpp"

namespace orl::shell {

namespace {

struct context_job {
  std::function<orl::app_context()> build;
  std::optional<orl::app_context> result;
};

// errno in full: its number, its symbolic name and its text.
std::string describe_system_error(int code) {
  const char* name = strerrorname_np(code);
  return "error " + std::to_string(code) + " (" + (name != nullptr ? name : "unknown") +
         "): " + std::strerror(code);
}

void* run_context_job(void* data) noexcept {
  pthread_setname_np(pthread_self(), context_thread_name);
  auto& job = *static_cast<context_job*>(data);
  // The thread ends abnormally by leaving `result` empty; nothing unwinds out of it.
  try {
    job.result = job.build();
  } catch (const orl::fatal_exit& exit) {
    // The one report written off the main thread: the failure ends the process at once.
    orl::write_fatal_report(exit.failure);
  } catch (const std::exception& e) {
    orl::write_fatal_report(e.what());
  } catch (...) {
    orl::write_fatal_report("unknown exception while building the application context");
  }
  return nullptr;
}

}  // namespace

orl::result<std::optional<orl::app_context>> build_context_on_thread(
    std::function<orl::app_context()> build) {
  context_job job{std::move(build), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int status = pthread_attr_setstacksize(&attributes, context_thread_stack_bytes);
  pthread_t thread{};
  if (status == 0) status = pthread_create(&thread, &attributes, &run_context_job, &job);
  pthread_attr_destroy(&attributes);
  if (status != 0) {
    return orl::unexpected(orl::raise_fatal(
        orl::error_kind::system,
        "unable to create thread with 8MiB stack: " + describe_system_error(status)));
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace orl::shell
