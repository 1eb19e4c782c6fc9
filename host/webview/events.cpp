/*
 * Checks event names and keeps the event subscriptions of pages and of the host. A page subscribes
 * through listen with a web view label, an event and a handler number, and gets back an id counted
 * up from 1. deliveries turns each matching subscription into a script for that web view, while
 * notify_host calls host listeners directly.
 */
#include "webview/events.h"

#include <algorithm>
#include <utility>

#include "webview/call.h"

namespace kestrolin::webview {

bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

Result<void> check_event_name(std::string_view name) {
  if (valid_event_name(name)) return {};
  // The name goes in as JSON text, so quotes and control characters in it show escaped.
  return fail("invalid event name: " + to_json_text(std::string(name)) +
              " (only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed)");
}

std::uint64_t EventHub::listen(std::string webview, std::string event, std::uint64_t handler) {
  std::uint64_t id = next_id_++;
  subscriptions_.push_back({std::move(webview), std::move(event), handler, id});
  return id;
}

void EventHub::unlisten(std::string_view event, std::uint64_t event_id) {
  // Both the id and the event must match; an id given with another event removes nothing.
  std::erase_if(subscriptions_,
                [&](const Subscription& s) { return s.id == event_id && s.event == event; });
}

void EventHub::forget_webview(std::string_view webview) {
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.webview == webview; });
}

void EventHub::listen_host(std::string event, HostListener listener) {
  host_.emplace_back(std::move(event), std::move(listener));
}

std::vector<Delivery> EventHub::deliveries(std::string_view event,
                                           const nlohmann::json& payload) const {
  std::vector<Delivery> out;
  for (const Subscription& s : subscriptions_) {
    if (s.event != event) continue;
    nlohmann::json record = {{"event", s.event}, {"id", s.id}, {"payload", payload}};
    // For handler 7, id 3 and event "a" this gives
    // window.__KESTROLIN__&&window.__KESTROLIN__.runCallback(7,{"event":"a","id":3,"payload":...});
    // the && makes it do nothing in a page without __KESTROLIN__.
    out.push_back({s.webview, "window.__KESTROLIN__&&window.__KESTROLIN__.runCallback(" +
                                  std::to_string(s.handler) + "," + to_json_text(record) + ")"});
  }
  return out;
}

void EventHub::notify_host(std::string_view event, const nlohmann::json& payload) const {
  // Listeners added during this call are not called for this event.
  auto listeners = host_;  // a listener may add listeners
  for (const auto& [name, listener] : listeners) {
    if (name == event) listener(payload);
  }
}

}  // namespace kestrolin::webview
