// plugin:event|listen, unlisten, emit.

#include "webview/app.h"
#include "webview/services/core_services.h"

namespace kestrolin::webview {

namespace {

// A non-negative integer member: a callback id or an event id.
Result<std::uint64_t> take_id(const Call& call, std::string_view key) {
  // Missing, negative, fractional and non-numeric values are refused, e.g. -1 gives "must be a
  // non-negative integer, not this number".
  auto value = call.take_value(key);
  if (!value) return fail(value.error());
  const auto& v = value.value();
  std::string prefix = "command " + call.name() + ": argument " + std::string(key);
  if (!v) return fail(prefix + " is missing");
  if (!v->is_number_unsigned()) {
    return fail(prefix + " must be a non-negative integer, not " +
                std::string(v->is_number() ? "this number" : json_type_name(*v)));
  }
  return v->get<std::uint64_t>();
}

// The name must read as a string and pass check_event_name; the error of either is passed on.
Result<std::string> take_event(const Call& call) {
  auto event = call.take_string("event");
  if (!event) return event;
  if (auto ok = check_event_name(event.value()); !ok) return fail(ok.error());
  return event;
}

class EventService : public Service {
 public:
  std::string_view name() const override { return "event"; }

  bool handle(App& app, std::string_view command, Call& call) override {
    if (command == "listen") {
      listen(app, call);
    } else if (command == "unlisten") {
      unlisten(app, call);
    } else if (command == "emit") {
      emit(app, call);
    } else {
      return false;
    }
    return true;
  }

 private:
  static void unlisten(App& app, Call& call) {
    auto event = take_event(call);
    if (!event) return call.reject(event.error());
    auto id = take_id(call, "eventId");
    if (!id) return call.reject(id.error());
    // Both ids are read before unlisten runs; the call then answers null.
    app.events().unlisten(event.value(), id.value());
    call.resolve(nullptr);
  }

  static void emit(App& app, Call& call) {
    auto event = take_event(call);
    if (!event) return call.reject(event.error());
    auto payload = call.take_value("payload");
    // A missing payload is emitted as null; a failed emit rejects the call.
    auto sent = app.emit(event.value(), payload.value().value_or(nullptr));
    if (!sent) return call.reject(sent.error());
    call.resolve(nullptr);
  }

  static void listen(App& app, Call& call) {
    auto event = take_event(call);
    if (!event) return call.reject(event.error());
    auto target = call.take_value("target");
    // A target may be left out; if given it must be an object with kind "Any", so {"kind":
    // "Window"} is refused.
    if (target.value() &&
        !(target.value()->is_object() && target.value()->value("kind", "") == "Any")) {
      return call.reject("command " + call.name() +
                         ": only the target {\"kind\": \"Any\"} is supported");
    }
    auto handler = take_id(call, "handler");
    if (!handler) return call.reject(handler.error());
    // The listener is registered for the calling web view's label, and the call answers with what
    // listen returns.
    call.resolve(app.events().listen(call.origin().webview, event.value(), handler.value()));
  }
};

}  // namespace

std::unique_ptr<Service> event_service() { return std::make_unique<EventService>(); }

}  // namespace kestrolin::webview
