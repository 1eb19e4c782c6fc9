#pragma once
// Event subscriptions of the pages and of the host, and what an emit delivers.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kestrolin::webview {

// Letters, digits, "-", "/", ":" and "_"; at least one character.
bool valid_event_name(std::string_view name);
// "invalid event name: <name> (...)" when the name breaks that rule.
Result<void> check_event_name(std::string_view name);

// A script that hands one event to a page's registered callback.
struct Delivery {
  std::string webview;  // label of the web view that subscribed
  std::string script;   // window.__KESTROLIN__.runCallback(handler, {event, id, payload})
};

using HostListener = std::function<void(const nlohmann::json& payload)>;

class EventHub {
 public:
  // A page subscription; the returned event id is unique within the run.
  std::uint64_t listen(std::string webview, std::string event, std::uint64_t handler);
  void unlisten(std::string_view event, std::uint64_t event_id);
  // Drops every subscription of a web view (its page was replaced, so its callbacks are gone).
  void forget_webview(std::string_view webview);
  void listen_host(std::string event, HostListener listener);

  // Deliveries to every page subscription of `event`, in subscription order.
  std::vector<Delivery> deliveries(std::string_view event, const nlohmann::json& payload) const;
  // Calls the host-side listeners of `event`.
  void notify_host(std::string_view event, const nlohmann::json& payload) const;

 private:
  struct Subscription {
    std::string webview;
    std::string event;
    std::uint64_t handler;
    std::uint64_t id;
  };
  std::vector<Subscription> subscriptions_;
  std::vector<std::pair<std::string, HostListener>> host_;
  std::uint64_t next_id_ = 1;
};

}  // namespace kestrolin::webview
