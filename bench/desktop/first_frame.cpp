// When a process's window first shows a known picture on the X screen, watched from outside the
// process: no driver inside it, no help from its page.
//
//   first_frame grab <pid> <out.ppm>
//       the largest viewable top-level window of <pid> (by _NET_WM_PID) as the screen shows it,
//       written as a binary PPM
//   first_frame watch <pid> <ref.ppm> <x> <y> [timeout ms [last.ppm]]
//       polls the screen every 2 ms until the window of <pid> shows <ref.ppm> at (<x>, <y>) of its
//       client area; prints "mapped <ms> shown <ms> size <w>x<h>" (wall-clock ms since the epoch,
//       the moment it first found the window viewable and the first matching frame); exit 1 on
//       timeout, with the best match seen and the last frame written to <last.ppm>
//
// A frame matches when nearly every pixel of the reference is within a small distance, and
// nearly every pixel that differs from the reference's most common colour (its ink: text, icons,
// borders) does too, so that a blank frame of the right background never passes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kTolerance = 40;          // per channel
constexpr double kAllShare = 0.985;     // of all reference pixels
constexpr double kInkShare = 0.96;      // of the reference's ink pixels

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
};

struct Found {
  ::Window id = 0;
  int x = 0, y = 0;  // of the client area on the root window
  int width = 0, height = 0;
};

bool x_failed = false;
int ignore_x_error(Display*, XErrorEvent*) {
  x_failed = true;  // a window that went away between the lookup and the request
  return 0;
}

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

long pid_of(Display* dpy, ::Window w, Atom net_wm_pid) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1 && format == 32)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// The window manager puts each client window in a frame of its own: two levels below the root
// hold every top-level window.
void search(Display* dpy, ::Window w, int depth, long pid, Atom net_wm_pid, Found& best) {
  ::Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n) || x_failed) return;
  for (unsigned i = 0; i < n; i++) {
    ::Window c = children[i];
    XWindowAttributes a;
    x_failed = false;
    if (!XGetWindowAttributes(dpy, c, &a) || x_failed) continue;
    if (pid_of(dpy, c, net_wm_pid) == pid) {
      if (a.map_state == IsViewable && a.width * a.height > best.width * best.height) {
        ::Window child;
        int x, y;
        if (XTranslateCoordinates(dpy, c, root, 0, 0, &x, &y, &child) && !x_failed) best = {c, x, y, a.width, a.height};
      }
    } else if (depth < 2) {
      search(dpy, c, depth + 1, pid, net_wm_pid, best);
    }
  }
  if (children) XFree(children);
}

Found find_window(Display* dpy, long pid) {
  static const Atom net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  Found best;
  search(dpy, DefaultRootWindow(dpy), 0, pid, net_wm_pid, best);
  x_failed = false;
  return best;
}

// The window found before, where it is now; none once it is gone or unmapped.
Found refresh(Display* dpy, Found w) {
  XWindowAttributes a;
  ::Window child;
  x_failed = false;
  if (!XGetWindowAttributes(dpy, w.id, &a) || x_failed || a.map_state != IsViewable) return {};
  if (!XTranslateCoordinates(dpy, w.id, DefaultRootWindow(dpy), 0, 0, &w.x, &w.y, &child) || x_failed) return {};
  w.width = a.width;
  w.height = a.height;
  return w;
}

// The screen's pixels of a rectangle of the root window; empty when it reaches off the screen.
Image grab(Display* dpy, int x, int y, int width, int height) {
  Image out;
  if (x < 0 || y < 0 || x + width > DisplayWidth(dpy, 0) || y + height > DisplayHeight(dpy, 0)) return out;
  XImage* im = XGetImage(dpy, DefaultRootWindow(dpy), x, y, width, height, AllPlanes, ZPixmap);
  if (!im) return out;
  out.width = width;
  out.height = height;
  out.rgb.resize(size_t(width) * height * 3);
  const bool fast = im->bits_per_pixel == 32 && im->red_mask == 0xff0000 && im->green_mask == 0xff00 && im->blue_mask == 0xff &&
                    im->byte_order == LSBFirst;
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++) {
      unsigned long p = fast ? reinterpret_cast<uint32_t*>(im->data + r * im->bytes_per_line)[c] : XGetPixel(im, c, r);
      uint8_t* o = &out.rgb[(size_t(r) * width + c) * 3];
      o[0] = (p >> 16) & 0xff;
      o[1] = (p >> 8) & 0xff;
      o[2] = p & 0xff;
    }
  XDestroyImage(im);
  return out;
}

bool write_ppm(const std::string& path, const Image& im) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << im.width << ' ' << im.height << "\n255\n";
  f.write(reinterpret_cast<const char*>(im.rgb.data()), std::streamsize(im.rgb.size()));
  return bool(f);
}

bool read_ppm(const std::string& path, Image& im) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int max = 0;
  if (!(f >> magic >> im.width >> im.height >> max) || magic != "P6" || max != 255 || im.width <= 0 || im.height <= 0) return false;
  f.get();
  im.rgb.resize(size_t(im.width) * im.height * 3);
  return bool(f.read(reinterpret_cast<char*>(im.rgb.data()), std::streamsize(im.rgb.size())));
}

struct Reference {
  Image image;
  std::vector<bool> ink;
  size_t inks = 0;
};

bool near(const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 3; i++)
    if (std::abs(int(a[i]) - int(b[i])) > kTolerance) return false;
  return true;
}

Reference reference_of(Image image) {
  Reference ref{std::move(image), {}, 0};
  const size_t n = size_t(ref.image.width) * ref.image.height;
  std::unordered_map<uint32_t, size_t> counts;
  uint32_t background = 0;
  size_t most = 0;
  for (size_t i = 0; i < n; i++) {
    const uint8_t* p = &ref.image.rgb[i * 3];
    size_t k = ++counts[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]];
    if (k > most) most = k, background = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  const uint8_t bg[3] = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
  ref.ink.resize(n);
  for (size_t i = 0; i < n; i++) ref.inks += (ref.ink[i] = !near(&ref.image.rgb[i * 3], bg));
  return ref;
}

// The smaller of the two shares, each against its own threshold: 1 or more means a match.
double match(const Reference& ref, const Image& frame) {
  const size_t n = size_t(ref.image.width) * ref.image.height;
  size_t all = 0, ink = 0;
  for (size_t i = 0; i < n; i++)
    if (near(&ref.image.rgb[i * 3], &frame.rgb[i * 3])) all++, ink += ref.ink[i];
  return std::min(double(all) / n / kAllShare, double(ink) / ref.inks / kInkShare);
}

int usage() {
  std::fputs("usage: first_frame grab <pid> <out.ppm> | first_frame watch <pid> <ref.ppm> <x> <y> [timeout ms]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string mode = argv[1];
  const long pid = std::strtol(argv[2], nullptr, 10);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fputs("first_frame: no X display\n", stderr);
    return 2;
  }
  XSetErrorHandler(ignore_x_error);

  if (mode == "grab") {
    Found w = find_window(dpy, pid);
    if (!w.id) {
      std::fprintf(stderr, "first_frame: no viewable window of process %ld\n", pid);
      return 1;
    }
    Image im = grab(dpy, w.x, w.y, w.width, w.height);
    if (im.rgb.empty() || !write_ppm(argv[3], im)) {
      std::fprintf(stderr, "first_frame: the window at %d,%d (%dx%d) is not wholly on the screen\n", w.x, w.y, w.width, w.height);
      return 1;
    }
    return 0;
  }
  if (mode != "watch" || argc < 6) return usage();

  Image image;
  if (!read_ppm(argv[3], image)) {
    std::fprintf(stderr, "first_frame: %s is no binary PPM\n", argv[3]);
    return 2;
  }
  const Reference ref = reference_of(std::move(image));
  if (ref.inks == 0) {
    std::fputs("first_frame: the reference is of one colour\n", stderr);
    return 2;
  }
  const int at_x = std::atoi(argv[4]), at_y = std::atoi(argv[5]);
  const double timeout = argc > 6 ? std::atof(argv[6]) : 30000;
  const double began = now_ms();
  double mapped = 0, best = 0;
  bool seen = false;
  Image last;
  Found w;
  // The whole tree is walked only until a window large enough is viewable (a splash before it is
  // passed over); then only that window is followed, so that the watch costs the X server little.
  const auto fits = [&](const Found& f) { return f.id && f.width >= at_x + ref.image.width && f.height >= at_y + ref.image.height; };
  while (now_ms() - began < timeout) {
    if (w.id) w = refresh(dpy, w);
    if (!w.id) {
      Found f = find_window(dpy, pid);
      seen = seen || f.id;
      if (fits(f)) w = f;
      if (w.id && !mapped) mapped = now_ms();
    }
    if (fits(w)) {
      const double at = now_ms();
      Image frame = grab(dpy, w.x + at_x, w.y + at_y, ref.image.width, ref.image.height);
      if (!frame.rgb.empty()) {
        const double m = match(ref, frame);
        if (m >= 1) {
          std::printf("mapped %.1f shown %.1f size %dx%d\n", mapped, at, w.width, w.height);
          return 0;
        }
        best = std::max(best, m);
        last = std::move(frame);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (argc > 7 && !last.rgb.empty()) write_ppm(argv[7], last);
  std::fprintf(stderr, "first_frame: no frame showed the reference in %.0f ms (window %s, best match %.3f of the threshold)\n", timeout,
               mapped ? "found" : seen ? "too small" : "never viewable", best);
  return 1;
}
