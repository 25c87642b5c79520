/*
 * Reads the title, class and process name of the active window over one connection that the reader
 * keeps between calls. A call first confirms that a window manager is running, then finds the
 * active window and collects its properties, all under one lock and one deadline. Property and pid
 * lookups raise a shared flag when a wait times out or the connection is lost; the connection is
 * then closed before the call returns and opened again by the next. Whatever could not be read
 * stays empty in the result instead of failing the call.
 */
#include "platform/linux/xcb_source_context.h"

#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/linux/xcb_connection.h"
#include "qm/text.h"

namespace qm::platform {
namespace {

using xcb::Deadline;
using xcb::Reply;
using xcb::WaitOutcome;

// The format is the item width in bits: text is accepted only at 8 and numbers only at 32. The
// bytes are kept raw, embedded NULs included.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;
};

// The whole property (up to 64 KiB), or none when it or the window is gone. Sets `broken` when the
// connection can no longer be trusted.
std::optional<Property> get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t atom, Deadline deadline,
                                     bool& broken) {
  // An atom looked up with "only if it exists" can be none, which means nobody set such a
  // property, so no request is sent.
  if (atom == XCB_ATOM_NONE || window == XCB_WINDOW_NONE) return std::nullopt;
  Reply<xcb_get_property_reply_t> reply;
  // The length counts four-byte units: 16384 x 4 is 65,536 bytes, and a longer property is cut
  // there.
  const WaitOutcome outcome =
      xcb::await(c, xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 16384), deadline, reply);
  // Only ever set, not cleared, so one flag can gather the outcome of several calls.
  if (outcome == WaitOutcome::TimedOut || outcome == WaitOutcome::ConnectionLost) broken = true;
  // A missing property is still a successful reply, only with type none.
  if (outcome != WaitOutcome::Reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return Property{reply->type, reply->format,
                  std::string(data, std::size_t(xcb_get_property_value_length(reply.get())))};
}

// Takes the first 32-bit item whatever its type, so it serves window ids as well as pids. memcpy
// is used because the string's data need not be aligned for an integer.
std::optional<std::uint32_t> cardinal(const std::optional<Property>& p) {
  if (!p || p->format != 32 || p->bytes.size() < 4) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, p->bytes.data(), 4);
  return value;
}

// Latin-1 bytes equal their code points, so two UTF-8 bytes always suffice: 0xE9 becomes 0xC3
// 0xA9. The loop variable is unsigned because a signed char would make high bytes negative and
// pass them as ASCII.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out += char(b);
    } else {
      out += char(0xC0 | (b >> 6));
      out += char(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// A title property as text: UTF8_STRING as is (when valid), STRING as Latin-1, COMPOUND_TEXT only
// when it is plain ASCII (its other encodings need Xlib's converters).
std::optional<std::string> title_text(const std::optional<Property>& p, xcb_atom_t utf8_string,
                                      xcb_atom_t compound_text) {
  if (!p || p->format != 8) return std::nullopt;
  std::string_view bytes = p->bytes;
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  // Invalid text gives none rather than a repaired string, which lets read_raw go on to WM_NAME.
  if (p->type == utf8_string && utf8_string != XCB_ATOM_NONE)
    return qm::text::is_valid_utf8(bytes) ? std::optional<std::string>(std::string(bytes)) : std::nullopt;
  if (p->type == XCB_ATOM_STRING) return latin1_to_utf8(bytes);
  if (p->type == compound_text && compound_text != XCB_ATOM_NONE) {
    // Escape (0x1b) switches the encoding in compound text, so its presence rules out plain ASCII
    // even when every byte is below 0x80.
    for (unsigned char b : bytes)
      if (b >= 0x80 || b == 0x1b) return std::nullopt;
    return std::string(bytes);
  }
  return std::nullopt;
}

// None also when the process has ended or its entry cannot be read. Linux cuts the name in comm to
// 15 characters; getline drops the newline after it.
std::optional<std::string> process_name(const std::string& proc_root, std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::ifstream in(proc_root + "/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!in || !std::getline(in, name)) return std::nullopt;
  return name;
}

// The pid of the process that owns the window's client connection, from the server (X-Resource
// 1.2). Known only for local clients, and not settable by the client.
std::optional<std::uint32_t> server_side_pid(xcb_connection_t* c, xcb_window_t window, Deadline deadline,
                                             bool& broken) {
  if (!xcb::has_extension(c, &xcb_res_id, "X-Resource", deadline)) return std::nullopt;
  xcb_res_client_id_spec_t client_id{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  Reply<xcb_res_query_client_ids_reply_t> reply;
  const WaitOutcome outcome = xcb::await(c, xcb_res_query_client_ids(c, 1, &client_id), deadline, reply);
  if (outcome == WaitOutcome::TimedOut || outcome == WaitOutcome::ConnectionLost) broken = true;
  if (outcome != WaitOutcome::Reply) return std::nullopt;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
    // Entries of another kind or without a value are passed over, so the value is read only where
    // one exists.
    if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID)) continue;
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    return *xcb_res_client_id_value_value(it.data);
  }
  return std::nullopt;
}

std::string host_name() {
  // Zero-filled and one byte larger than the size passed on, so the name is terminated even if it
  // was cut.
  char buffer[256] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

}  // namespace

XcbSourceContextReader::XcbSourceContextReader(std::string display_name, std::string proc_root)
    : display_name_(std::move(display_name)), proc_root_(std::move(proc_root)) {}

XcbSourceContextReader::~XcbSourceContextReader() {
  if (connection_) xcb_disconnect(connection_);
}

source_context::RawSourceContext XcbSourceContextReader::read_raw(std::chrono::milliseconds timeout) {
  // Held through all the waiting, since calls share the connection and screen number. The deadline
  // is set afterwards, so time spent waiting for the lock does not count against it.
  std::lock_guard lock(mutex_);
  const Deadline deadline = xcb::deadline_after(timeout);
  source_context::RawSourceContext raw;
  if (connection_ && xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
  }
  if (!connection_) connection_ = xcb::connect_with_retry(display_name_, &screen_number_, deadline);
  if (!connection_) return raw;
  xcb_connection_t* c = connection_;
  bool broken = false;
  // Leaves c and the screen pointer dangling when it closes the connection, so it must come after
  // the last request.
  auto drop_if_broken = [&] {
    if (!broken) return;
    xcb_disconnect(connection_);
    connection_ = nullptr;
  };
  xcb_screen_t* screen = xcb::screen_of(c, screen_number_);
  if (!screen) return raw;
  const xcb_window_t root = screen->root;

  // Atoms that do not exist mean no client (no window manager) ever set them.
  const xcb_atom_t wm_check = xcb::intern_atom(c, "_NET_SUPPORTING_WM_CHECK", true, deadline);
  const xcb_atom_t active = xcb::intern_atom(c, "_NET_ACTIVE_WINDOW", true, deadline);
  if (wm_check == XCB_ATOM_NONE || active == XCB_ATOM_NONE) return raw;

  // A window manager that exited leaves its properties behind: its check window must still exist
  // and name itself.
  const auto check = cardinal(get_property(c, root, wm_check, deadline, broken));
  // If the root names window 0x400001, that window must carry 0x400001 too. A missing value
  // compares unequal and ends the call as well.
  if (!check || *check == 0 || cardinal(get_property(c, *check, wm_check, deadline, broken)) != check) {
    drop_if_broken();
    return raw;
  }
  const auto window = cardinal(get_property(c, root, active, deadline, broken));
  if (!window || *window == XCB_WINDOW_NONE) {  // none, or a switch in progress
    drop_if_broken();
    return raw;
  }

  const xcb_atom_t utf8_string = xcb::intern_atom(c, "UTF8_STRING", true, deadline);
  const xcb_atom_t compound_text = xcb::intern_atom(c, "COMPOUND_TEXT", true, deadline);
  const xcb_atom_t net_wm_name = xcb::intern_atom(c, "_NET_WM_NAME", true, deadline);
  const xcb_atom_t net_wm_pid = xcb::intern_atom(c, "_NET_WM_PID", true, deadline);

  raw.window_title = title_text(get_property(c, *window, net_wm_name, deadline, broken), utf8_string, compound_text);
  if (!raw.window_title)
    raw.window_title = title_text(get_property(c, *window, XCB_ATOM_WM_NAME, deadline, broken), utf8_string,
                                  compound_text);

  std::optional<std::string> instance, class_name;
  if (auto wm_class = get_property(c, *window, XCB_ATOM_WM_CLASS, deadline, broken);
      wm_class && wm_class->format == 8) {
    const std::string& b = wm_class->bytes;  // "instance\0class\0"
    const std::size_t nul = b.find('\0');
    // "xterm\0XTerm\0" gives instance "xterm" and class "XTerm". Without a NUL the whole value is
    // the instance and the class stays unset.
    instance = latin1_to_utf8(b.substr(0, nul));
    if (nul != std::string::npos) {
      std::string rest = b.substr(nul + 1);
      if (auto end = rest.find('\0'); end != std::string::npos) rest.resize(end);
      class_name = latin1_to_utf8(rest);
    }
  }

  // The server knows the pid of a local client. Otherwise _NET_WM_PID, which the client sets
  // itself and which means nothing for a client on another host.
  std::optional<std::string> process;
  // A pid from the server settles the matter: if its name cannot be read, _NET_WM_PID is not
  // tried.
  if (auto pid = server_side_pid(c, *window, deadline, broken)) {
    process = process_name(proc_root_, *pid);
  } else if (auto pid = cardinal(get_property(c, *window, net_wm_pid, deadline, broken))) {
    auto machine = get_property(c, *window, XCB_ATOM_WM_CLIENT_MACHINE, deadline, broken);
    std::string machine_name = machine ? machine->bytes : std::string();
    if (auto nul = machine_name.find('\0'); nul != std::string::npos) machine_name.resize(nul);
    // A window that names no machine counts as local; otherwise the names must match exactly,
    // since the pid is looked up in this host's process list.
    if (!machine || machine_name == host_name()) process = process_name(proc_root_, *pid);
  }
  // Values read before the connection broke are kept and still used below.
  drop_if_broken();

  auto non_blank = [](const std::optional<std::string>& s) { return s && !qm::text::is_blank(*s); };
  // Class "XTerm" with process "xterm" gives name "XTerm" and id "xterm". A blank class gives way
  // to the process name, a blank process name to the instance.
  raw.app_name = non_blank(class_name) ? class_name : process;
  raw.app_id = non_blank(process) ? process : instance;
  return raw;
}

}  // namespace qm::platform
