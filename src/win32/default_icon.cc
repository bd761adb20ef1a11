/*
 * Loads the program's own icon resource at the system icon size and turns it into an Icon of RGBA
 * bytes. IconParts owns the icon and the two bitmaps GetIconInfo creates, releasing them on every
 * return path; read_pixels copies a bitmap out as top-down 32-bit rows, and each error is wrapped
 * with the step that failed.
 */
#include "src/default_icon.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/win32/text.h"

namespace quilmar {

namespace {

// GetLastError must be read right after the failing call, before any other API call can overwrite
// it.
base::Error last_error(std::string_view what) {
  return base::Error(base::win32::system_error_text(GetLastError())).wrap(what);
}

// Releases the icon and its bitmaps on every path.
struct IconParts {
  HICON icon = nullptr;
  ICONINFO info{};
  IconParts() = default;
  // Copying is deleted so no handle is released twice.
  IconParts(const IconParts&) = delete;
  IconParts& operator=(const IconParts&) = delete;
  ~IconParts() {
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    if (icon != nullptr) DestroyIcon(icon);
  }
};

// A bitmap as top-down, 32-bit, uncompressed pixels.
base::Result<std::vector<std::uint8_t>> read_pixels(HBITMAP bitmap, int width, int height) {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = width;
  // A negative height requests top-down rows; with 32 bits and BI_RGB each pixel is 4 bytes, so a
  // 32 by 32 icon fills 4096 bytes.
  format.bmiHeader.biHeight = -height;  // top-down
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  HDC screen = GetDC(nullptr);
  const int lines = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &format,
                              DIB_RGB_COLORS);
  // Released before the check so the device context is freed on both paths.
  ReleaseDC(nullptr, screen);
  if (lines < height) {
    return base::Error("read " + std::to_string(lines < 0 ? 0 : lines) + " of " +
                       std::to_string(height) + " scan lines");
  }
  return pixels;
}

}  // namespace

base::Result<Icon> load_default_window_icon() {
  // No DPI awareness has been declared yet, so this is the unscaled size.
  const int width = icon_side(GetSystemMetrics(SM_CXICON));
  const int height = icon_side(GetSystemMetrics(SM_CYICON));

  IconParts parts;
  parts.icon =
      static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource),
                                    IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  if (parts.icon == nullptr) return last_error("LoadImageW");
  // On failure here the bitmaps are still null, and the destructor only destroys the icon.
  if (!GetIconInfo(parts.icon, &parts.info)) return last_error("GetIconInfo");
  if (parts.info.hbmColor == nullptr) return base::Error(std::string(kMonochromeIconText));

  auto colour = read_pixels(parts.info.hbmColor, width, height);
  if (!colour.ok()) return colour.error().wrap("colour bitmap");
  std::vector<std::uint8_t> mask;
  // The mask is read only when needs_mask_alpha says so; otherwise icon_rgba gets an empty mask.
  if (needs_mask_alpha(*colour)) {
    auto mask_pixels = read_pixels(parts.info.hbmMask, width, height);
    if (!mask_pixels.ok()) return mask_pixels.error().wrap("mask bitmap");
    mask = std::move(*mask_pixels);
  }
  return Icon{icon_rgba(std::move(*colour), mask), static_cast<std::uint32_t>(width),
              static_cast<std::uint32_t>(height)};
}

}  // namespace quilmar
