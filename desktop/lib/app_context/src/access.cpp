/*
 * Decides whether a page may run a native command. Control enters at decide_command_access with a
 * request whose local_page flag the caller fills from is_local_page. Group requests, remote pages
 * and manifest-bound requests go through the grant and denial tables, where labels and remote URLs
 * are compared with one glob matcher; application commands must then also be registered. Nothing
 * here keeps state between calls, but the grants in an answer point into the caller's tables.
 */
#include "orl/app_context/access.hpp"

#include "orl/assets/app_request.hpp"
#include "orl/page_bridge/protocol.hpp"
#include "orl/url/url.hpp"

namespace orl {

bool matches_pattern(std::string_view pattern, std::string_view text) noexcept {
  // Greedy glob with backtracking to the last "*": linear in practice, no recursion.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star swallows one more character and matching restarts behind it. For "a*b" on
      // "abab" the star first takes nothing and the pattern ends at t = 2; the retry at t = 2
      // meets "a", the one at t = 3 matches the final "b".
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

std::optional<group_command> split_group_command(std::string_view name) noexcept {
  if (!name.starts_with(group_command_prefix)) return std::nullopt;
  const std::string_view rest = name.substr(group_command_prefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return group_command{rest.substr(0, bar), rest.substr(bar + 1)};
}

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  for (const std::string& p : patterns) {
    if (matches_pattern(p, text)) return true;
  }
  return false;
}

// A window or a web view match is enough, and two empty lists cover nothing.
bool grant_covers(const command_grant& grant, const command_request& request) {
  const bool target = any_match(grant.windows, request.window_label) ||
                      any_match(grant.webviews, request.webview_label);
  if (!target) return false;
  if (request.local_page) return grant.local;
  return any_match(grant.remote_urls, request.page_url);
}

std::vector<const command_grant*> covering(const grant_table& table,
                                           const command_request& request) {
  std::vector<const command_grant*> out;
  if (auto it = table.find(request.command); it != table.end()) {
    for (const command_grant& g : it->second) {
      // Points into the table, so the tables must outlive the decision and keep their grant lists
      // unchanged meanwhile.
      if (grant_covers(g, request)) out.push_back(&g);
    }
  }
  return out;
}

std::string refusal(std::string_view command, std::string_view tail) {
  std::string text = "Command ";
  text.append(command);
  text.append(tail);
  return text;
}

}  // namespace

bool is_local_page(std::string_view page_url, const std::optional<frontend_source>& frontend) {
  auto page = orl::url::parse(page_url);
  if (!page) return false;
  // Parsed schemes are lower case, so the comparison is exact.
  // The shell's own schemes: pages under them are served by the shell itself.
  if (page->scheme() == orl::assets::app_scheme || page->scheme() == orl::page_bridge::scheme) {
    return true;
  }
  if (!frontend) return false;
  const auto* front = std::get_if<frontend_url>(&*frontend);
  if (front == nullptr) return false;
  if (page->get_origin() != front->location.get_origin()) return false;
  // Under the front end: its path is a prefix that ends at a segment boundary.
  const std::string_view base = front->location.pathname();
  const std::string_view path = page->pathname();
  if (!path.starts_with(base)) return false;
  // Base "/app" admits "/app" and "/app/x" but not "/application", whose character at index 4 is
  // "l". The index is in range because path is longer than base by then.
  return path.size() == base.size() || base.ends_with('/') || path[base.size()] == '/';
}

access_decision decide_command_access(
    const access_tables& tables, const command_request& request,
    const std::set<std::string, std::less<>>& application_commands) {
  // Must come first: the name carries the group prefix, so the lookup below would refuse it
  // without a grant.
  if (request.command == channel_data_command) return {access_route::channel_data, {}, {}};

  const bool group_request = request.command.starts_with(group_command_prefix);
  access_decision decision;
  if (group_request || !request.local_page || tables.app_manifest_present) {
    decision.grants = covering(tables.allowed, request);
    // One covering denial outweighs any number of grants.
    if (decision.grants.empty() || !covering(tables.denied, request).empty()) {
      return {access_route::refused, refusal(request.command, " not allowed by ACL"), {}};
    }
    if (group_request) {
      decision.route = access_route::builtin_command;
      return decision;
    }
  }
  if (!application_commands.contains(request.command)) {
    return {access_route::refused, refusal(request.command, " not found"), {}};
  }
  decision.route = access_route::application_command;
  return decision;
}

}  // namespace orl
