// The X side of the window driver: Xlib for finding and reading windows, XTest for the pointer,
// the damage extension for counting what is drawn. Kept apart so that Xlib's macros never
// meet the tests' headers.
#include "x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

// One connection to the X server serves every call here, and the tests hand windows back and forth
// as plain numbers. A caller gets a number from find, wait_for_titled or viewable_titled, then
// passes it to the calls that read, click, type, close or drop. Reading goes through Xlib
// requests, pointer and keys through XTest as if from real devices, and closing and dropping
// through client messages sent to the window. Two things last between calls: the damage watch,
// which count_drawing must set up before drawings can count, and the changed font path, which the
// destructor puts back.
static Display *dpy(void *d) { return static_cast<Display *>(d); }

XWindowDriver::XWindowDriver() {
  const char *name = getenv("DISPLAY");
  if (!name || !*name) return;
  // XOpenDisplay gives null when the server cannot be reached, so the test extension is asked for
  // only on a live connection.
  display_ = XOpenDisplay(name);
  int event_base, error_base, major, minor;
  if (display_) has_test_extension_ = XTestQueryExtension(dpy(display_), &event_base, &error_base, &major, &minor);
}

XWindowDriver::~XWindowDriver() {
  // The font path belongs to the server and not to this connection, so it would outlive the test
  // if it were not put back before closing.
  if (display_ && font_path_changed_) {
    std::vector<char *> old;
    for (std::string &one : old_font_path_) old.push_back(one.data());
    XSetFontPath(dpy(display_), old.data(), (int)old.size());
    XSync(dpy(display_), False);
  }
  if (display_) XCloseDisplay(dpy(display_));
  // Unloaded after the display is closed: XCloseDisplay calls the hook that the extension library
  // registered on the connection, and that code must still be mapped.
  if (damage_library_) dlclose(damage_library_);
}

// A window that went away between two calls must not end the test with Xlib's default handler.
static int ignore_errors(Display *, XErrorEvent *) { return 0; }

// A text property of 8-bit Latin-1 or UTF-8 text; false when the window has none.
static bool text_property(Display *d, Window window, Atom name, std::string *out) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False), type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  // The length counts units of 4 bytes, so at most 4096 bytes of a title are read. A missing
  // property still returns Success, but with format 0, which the format test turns away.
  bool found = XGetWindowProperty(d, window, name, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                                  &data) == Success &&
               data && format == 8 && (type == utf8 || type == XA_STRING);
  if (found) out->assign(reinterpret_cast<char *>(data), count);
  // Freed apart from found, since Xlib may hand over data even when its type or format is then
  // refused.
  if (data) XFree(data);
  return found;
}

// The window's title: _NET_WM_NAME, else WM_NAME, which XFetchName reads only in Latin-1
// (SDL's own message box stores it as UTF-8).
static bool title_of(Display *d, Window window, std::string *out) {
  return text_property(d, window, XInternAtom(d, "_NET_WM_NAME", False), out) ||
         text_property(d, window, XA_WM_NAME, out);
}

// Looks about every 20 ms, at any depth, so a window that a window manager has put inside its
// frame is found too. The result is 0 both when time runs out and when going turns false; with 0
// seconds it does not look at all.
unsigned long XWindowDriver::wait_for_titled(const std::string &title, const std::function<bool()> &going,
                                             int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (going() && std::chrono::steady_clock::now() < until) {
    for (const auto &[window, named] : viewable_titled())
      if (named == title) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// Looks just at the root's direct children, for an exact title on a viewable window; 0, which is
// no window's id, means none. Of several matches the lowest in the stack wins, as XQueryTree lists
// children bottom to top.
unsigned long XWindowDriver::find(const std::string &title) {
  Display *d = dpy(display_);
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned int count = 0;
  unsigned long found = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
  // Windows of the list may be gone by the time each is asked about (SDL makes short-lived ones).
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  for (unsigned int i = 0; i < count && !found; i++) {
    std::string name;
    XWindowAttributes attributes;
    if (title_of(d, children[i], &name) && title == name && XGetWindowAttributes(d, children[i], &attributes) &&
        attributes.map_state == IsViewable)
      found = children[i];
  }
  // XSync waits until the server has handled what was sent, so a late error still meets
  // ignore_errors. With the old handler back first, that error could end the process.
  XSync(d, False);
  XSetErrorHandler(previous);
  if (children) XFree(children);
  return found;
}

// Appends the viewable windows with a title under window, at any depth.
static void titled_below(Display *d, Window window, std::vector<std::pair<unsigned long, std::string>> &out) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, window, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; i++) {
    std::string name;
    XWindowAttributes attributes;
    // A window is viewable only while its ancestors are mapped, so the whole subtree under an
    // unmapped one can be skipped.
    if (XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable) {
      if (title_of(d, children[i], &name)) out.push_back({children[i], name});
      // Goes down whether or not this window has a title, since an untitled frame may hold a
      // titled window.
      titled_below(d, children[i], out);
    }
  }
  if (children) XFree(children);
}

std::vector<std::pair<unsigned long, std::string>> XWindowDriver::viewable_titled() {
  Display *d = dpy(display_);
  std::vector<std::pair<unsigned long, std::string>> out;
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  titled_below(d, DefaultRootWindow(d), out);
  XSync(d, False);
  XSetErrorHandler(previous);
  return out;
}

unsigned long XWindowDriver::focus() {
  Window window = 0;
  int revert = 0;
  XGetInputFocus(dpy(display_), &window, &revert);
  return window;
}

// Asks the program to close the window, as a window manager's close button does. The return means
// that the server has handled the message, not that the window is gone.
void XWindowDriver::close(unsigned long window) {
  Display *d = dpy(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  XSendEvent(d, window, False, NoEventMask, &e);
  XSync(d, False);
  XSetErrorHandler(previous);
}

// Static because Xlib passes an error handler no pointer of the caller's.
static bool s_redirect_refused;
static int note_refusal(Display *, XErrorEvent *e) {
  if (e->error_code == BadAccess) s_redirect_refused = true;
  return 0;
}

// The server lets one client at a time redirect the root's children, and a window manager holds
// that right. So this asks for it: a BadAccess error means that one is running.
bool XWindowDriver::window_manager_running() {
  Display *d = dpy(display_);
  XWindowAttributes attributes;
  XGetWindowAttributes(d, DefaultRootWindow(d), &attributes);
  s_redirect_refused = false;
  XErrorHandler previous = XSetErrorHandler(note_refusal);
  // XSelectInput replaces this client's mask, so what it had already selected on the root is kept
  // in.
  XSelectInput(d, DefaultRootWindow(d), attributes.your_event_mask | SubstructureRedirectMask);
  // XSelectInput has no reply, so the refusal is sure to have arrived only after this; the flag
  // must not be read earlier.
  XSync(d, False);
  XSetErrorHandler(previous);
  if (!s_redirect_refused) { // nobody held it: give it back at once
    XSelectInput(d, DefaultRootWindow(d), attributes.your_event_mask);
    XSync(d, False);
  }
  return s_redirect_refused;
}

bool XWindowDriver::grab(unsigned long window, XPicture *out) {
  Display *d = dpy(display_);
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  XWindowAttributes attributes;
  XImage *image = nullptr;
  // XGetImage gives null when the window went away in between or reaches beyond the screen; grab
  // then returns false and leaves out as it was.
  if (XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable)
    image = XGetImage(d, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height, AllPlanes, ZPixmap);
  XSync(d, False);
  XSetErrorHandler(previous);
  if (!image) return false;
  out->width = image->width;
  out->height = image->height;
  out->pixels.resize((size_t)out->width * (size_t)out->height);
  // Rows are packed without the image's own padding: at width 854, pixel (10, 2) lands at 2 * 854
  // + 10 = 1718. The mask drops what lies above the 24 colour bits.
  for (int y = 0; y < out->height; y++)
    for (int x = 0; x < out->width; x++)
      out->pixels[(size_t)y * (size_t)out->width + (size_t)x] = (uint32_t)(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return true;
}

// XTest moves the pointer in root coordinates, hence the translation. The press goes to whatever
// is on top at that point, so the window should be uncovered there, and it must still exist.
void XWindowDriver::click(unsigned long window, int x, int y) {
  Display *d = dpy(display_);
  Window child;
  int root_x = 0, root_y = 0;
  XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(d, DefaultScreen(d), root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

// The damage extension's calls, as its library exports them (its headers need not be there).
typedef Bool (*DamageQueryFn)(Display *, int *, int *);
typedef XID (*DamageCreateFn)(Display *, Drawable, int);
typedef void (*DamageSubtractFn)(Display *, XID, XID, XID);
// The damage protocol's own values: a report when damage goes from empty to non-empty, and the
// notify event's offset from the extension's first event number.
enum { DAMAGE_REPORT_NON_EMPTY = 3, DAMAGE_NOTIFY = 0 };

bool XWindowDriver::count_drawing(unsigned long window) {
  Display *d = dpy(display_);
  if (!damage_library_) damage_library_ = dlopen("libXdamage.so.1", RTLD_NOW);
  auto query = damage_library_ ? (DamageQueryFn)dlsym(damage_library_, "XDamageQueryExtension") : nullptr;
  auto create = damage_library_ ? (DamageCreateFn)dlsym(damage_library_, "XDamageCreate") : nullptr;
  int event_base = 0, error_base = 0;
  if (!query || !create || !query(d, &event_base, &error_base)) return false;
  // The server assigns extension event numbers at run time, so the number to compare with is
  // worked out from the base.
  damage_event_ = event_base + DAMAGE_NOTIFY;
  damage_ = create(d, window, DAMAGE_REPORT_NON_EMPTY);
  drawings_ = 0;
  XSync(d, False);
  return true;
}

// Each report is answered by emptying the damage, so the next drawing reports again.
int XWindowDriver::drawings() {
  Display *d = dpy(display_);
  auto subtract = damage_library_ ? (DamageSubtractFn)dlsym(damage_library_, "XDamageSubtract") : nullptr;
  // Without a successful count_drawing there is no damage object, and the count is returned as it
  // stands.
  if (!damage_ || !subtract) return drawings_;
  XSync(d, False);
  // Empties the connection's event queue; events of other kinds are dropped here.
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != damage_event_) continue;
    // Three drawings that land before the damage is emptied make one report and add 1, so the
    // count tells that drawing went on, not how many drawings there were.
    drawings_++;
    subtract(d, damage_, None, None);
  }
  return drawings_;
}

// Up to count CARDINALs of the window's property; how many were read.
static int cardinals(Display *d, Window window, const char *property, long *out, int count) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char *data = nullptr;
  int read = 0;
  // Xlib hands format 32 items over as an array of long, 8 bytes each on 64-bit Linux, whatever
  // their size on the wire. Entries of out beyond those read stay untouched.
  if (XGetWindowProperty(d, window, XInternAtom(d, property, False), 0, count, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) == Success &&
      data && format == 32)
    for (; read < count && (unsigned long)read < items; read++) out[read] = ((long *)data)[read];
  if (data) XFree(data);
  return read;
}

bool XWindowDriver::rect(unsigned long window, XRect *out) {
  Display *d = dpy(display_);
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  XWindowAttributes attributes;
  Window child;
  int x = 0, y = 0;
  // The attributes give a position relative to the parent, which may be a window manager's frame,
  // so the place on the screen comes from translating the window's corner (0, 0).
  bool ok = XGetWindowAttributes(d, window, &attributes) &&
            XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XSync(d, False);
  XSetErrorHandler(previous);
  if (ok) *out = {x, y, attributes.width, attributes.height};
  return ok;
}

bool XWindowDriver::framed_rect(unsigned long window, XRect *out) {
  if (!rect(window, out)) return false;
  // The zeros stand when the window has no such property, and the result is then the plain rect.
  long extents[4] = {0, 0, 0, 0}; // left, right, top, bottom
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  cardinals(dpy(display_), window, "_NET_FRAME_EXTENTS", extents, 4);
  XSync(dpy(display_), False);
  XSetErrorHandler(previous);
  // For example, 854 x 480 at (10, 30) with extents 1, 1, 20, 1 becomes 856 x 501 at (9, 10).
  out->x -= (int)extents[0];
  out->y -= (int)extents[2];
  out->width += (int)(extents[0] + extents[1]);
  out->height += (int)(extents[2] + extents[3]);
  return true;
}

XRect XWindowDriver::work_area() {
  Display *d = dpy(display_);
  long area[4];
  // The property holds four numbers for each desktop; the first desktop's are used, or the whole
  // screen when they are missing.
  if (cardinals(d, DefaultRootWindow(d), "_NET_WORKAREA", area, 4) == 4)
    return {(int)area[0], (int)area[1], (int)area[2], (int)area[3]};
  return {0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

bool XWindowDriver::type(unsigned long window, unsigned long keysym, const std::vector<unsigned long> &modifiers) {
  Display *d = dpy(display_);
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  bool focused = false;
  // Fake keys go to whichever window has the focus, so it must be confirmed first. A window not
  // yet viewable refuses it, hence up to 500 tries 10 ms apart, about 5 seconds.
  for (int tries = 0; tries < 500 && !focused; tries++) {
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
    focused = focus() == window;
    if (!focused) usleep(10 * 1000);
  }
  XSetErrorHandler(previous);
  if (!focused) return false;
  // The server hands the program the focus before the keys, and the keys in this order.
  for (unsigned long m : modifiers) XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), False, CurrentTime);
  // A modifier left down would stay held on the server and change later input from any client.
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, *m), False, CurrentTime);
  XSync(d, False);
  return true;
}

// Writes two small bitmap fonts into folder, puts it first in the server's font path and tells
// whether the server now lists them. The server reads the files itself, so the folder must be
// readable to it.
bool XWindowDriver::offer_box_font(const std::string &folder) {
  if (!display_) return false;
  Display *d = dpy(display_);
  static const char kName[] = "-vxtest-box-medium-r-normal--12-120-75-75-p-60-";
  // A blank space, and a block for every other letter (the font's default character).
  std::string blank, block;
  // In a cell of 6 x 12, rows 2 to 9 carry 78 hex, which is 01111000: four lit pixels with an
  // empty column on either side.
  for (int row = 0; row < 12; row++) {
    blank += "00\n";
    block += row < 2 || row > 9 ? "00\n" : "78\n";
  }
  std::ofstream dir(folder + "/fonts.dir");
  // The count must match the number of font lines the loop below adds.
  dir << "2\n";
  for (const char *charset : {"iso10646-1", "iso8859-1"}) {
    std::string file = std::string("box-") + charset + ".bdf";
    dir << file << " " << kName << charset << "\n";
    std::ofstream bdf(folder + "/" + file);
    bdf << "STARTFONT 2.1\nFONT " << kName << charset
        << "\nSIZE 12 75 75\nFONTBOUNDINGBOX 6 12 0 -2\nSTARTPROPERTIES 3\nFONT_ASCENT 10\nFONT_DESCENT 2\n"
           "DEFAULT_CHAR 127\nENDPROPERTIES\nCHARS 2\n";
    for (int code : {32, 127})
      bdf << "STARTCHAR c" << code << "\nENCODING " << code << "\nSWIDTH 500 0\nDWIDTH 6 0\nBBX 6 12 0 -2\nBITMAP\n"
          << (code == 32 ? blank : block) << "ENDCHAR\n";
    bdf << "ENDFONT\n";
    // Closed before the test, so that a write that fails on the last flush shows in the stream's
    // state.
    bdf.close();
    if (!bdf) return false;
  }
  dir.close();
  if (!dir) return false;
  // The old path is saved on the first call only; a later call would save the test's folder as
  // part of it.
  if (!font_path_changed_) {
    int count = 0;
    char **path = XGetFontPath(d, &count);
    for (int i = 0; i < count; i++) old_font_path_.push_back(path[i]);
    if (path) XFreeFontPath(path);
  }
  std::vector<std::string> wanted{folder};
  for (const std::string &one : old_font_path_)
    if (one != folder) wanted.push_back(one);
  std::vector<char *> items;
  for (std::string &one : wanted) items.push_back(one.data());
  // A server that cannot use the folder refuses the new path with an error, which is ignored here;
  // the font listing below then decides the result.
  XErrorHandler previous = XSetErrorHandler(ignore_errors);
  XSetFontPath(d, items.data(), (int)items.size());
  XSync(d, False);
  XSetErrorHandler(previous);
  font_path_changed_ = true;
  int found = 0;
  char **names = XListFonts(d, (std::string(kName) + "*").c_str(), 4, &found);
  if (names) XFreeFontNames(names);
  return found > 0;
}

// The next client message of this type sent to window, answering the selection request of a
// drop with the text on the way; false after the deadline.
static bool await_message(Display *d, Window window, Atom type, const std::string &text,
                          std::chrono::steady_clock::time_point deadline, XClientMessageEvent *out) {
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      // The target may ask for the dropped data while either answer is awaited, so requests are
      // served in the same loop; unanswered, it could wait without sending its finish.
      if (e.type == SelectionRequest) {
        XSelectionRequestEvent &r = e.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = r.property;
        // The property is written before the notice goes out, since the requestor reads it on
        // receiving the notice.
        XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(text.data()), (int)text.size());
        XSendEvent(d, r.requestor, False, NoEventMask, &reply);
        XFlush(d);
      } else if (e.type == ClientMessage && e.xclient.window == window && e.xclient.message_type == type) {
        *out = e.xclient;
        return true;
      }
    }
    // XPending has just flushed the output and found no event, so sleeping on the socket misses
    // nothing; the 20 ms limit lets the deadline be checked again.
    struct pollfd ready = {ConnectionNumber(d), POLLIN, 0};
    poll(&ready, 1, 20);
  }
  return false;
}

// Plays the source's side of the XDND protocol: enter, position, wait for the status, drop, wait
// for the finish. Both waits share one deadline of 10 seconds.
bool XWindowDriver::drop_file(unsigned long window, const std::string &path) {
  Display *d = dpy(display_);
  XRect where;
  if (!rect(window, &where)) return false;
  auto atom = [d](const char *name) { return XInternAtom(d, name, False); };
  // Never mapped; it gives the target an address for its answers and owns the selection that holds
  // the file's name.
  Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, atom("XdndSelection"), source, CurrentTime);
  auto send = [&](const char *type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)source;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, window, False, NoEventMask, &e);
    XFlush(d);
  };
  const std::string uri = "file://" + path + "\r\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  XClientMessageEvent answer;
  // The high byte carries protocol version 5; the low bit stays 0, as the types offered fit in the
  // message itself.
  send("XdndEnter", 5L << 24, (long)atom("text/uri-list"), 0, 0);
  // The window's centre, x in the high 16 bits and y in the low: 854 x 480 at (100, 50) gives 527
  // << 16 | 290.
  send("XdndPosition", 0, (long)(where.x + where.width / 2) << 16 | (where.y + where.height / 2), CurrentTime,
       (long)atom("XdndActionCopy"));
  // Bit 0 of the status says whether the target would take the drop; answer is read only once a
  // message has filled it.
  bool taken = await_message(d, source, atom("XdndStatus"), uri, deadline, &answer) && (answer.data.l[1] & 1);
  if (taken) {
    send("XdndDrop", 0, CurrentTime, 0, 0);
    taken = await_message(d, source, atom("XdndFinished"), uri, deadline, &answer);
  } else {
    send("XdndLeave", 0, 0, 0, 0);
  }
  // Kept until the exchange is over, as the target's answers and data requests are addressed to
  // it.
  XDestroyWindow(d, source);
  XFlush(d);
  return taken;
}
