#!/usr/bin/env python3
"""The X requests and screen checks of the window-modes test, through libxcb with ctypes (no
toolkit on the test machine).
    x11.py resize WINDOW_ID WIDTH HEIGHT      asks the X server to resize a window, as a user would
    x11.py centred SHOT.xwd WIDTH HEIGHT RGB  checks that a screenshot shows a picture of the
                                              colour RGB (hex), WIDTH x HEIGHT, centred on black"""
import ctypes
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from compare_screenshot import read_xwd  # noqa: E402

XCB_CONFIG_WINDOW_WIDTH = 4
XCB_CONFIG_WINDOW_HEIGHT = 8


def resize(window, width, height):
    xcb = ctypes.CDLL("libxcb.so.1")
    xcb.xcb_connect.restype = ctypes.c_void_p
    xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    xcb.xcb_configure_window.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint16,
                                         ctypes.POINTER(ctypes.c_uint32)]
    xcb.xcb_disconnect.argtypes = [ctypes.c_void_p]
    # A round trip after the request: the server has carried it out before the connection closes.
    xcb.xcb_get_input_focus.restype = ctypes.c_uint32
    xcb.xcb_get_input_focus.argtypes = [ctypes.c_void_p]
    xcb.xcb_get_input_focus_reply.restype = ctypes.c_void_p
    xcb.xcb_get_input_focus_reply.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]
    libc = ctypes.CDLL(None)
    libc.free.argtypes = [ctypes.c_void_p]
    c = xcb.xcb_connect(None, None)
    values = (ctypes.c_uint32 * 2)(width, height)
    xcb.xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values)
    reply = xcb.xcb_get_input_focus_reply(c, xcb.xcb_get_input_focus(c), None)
    if not reply:
        raise SystemExit("the X server did not answer")
    libc.free(reply)
    xcb.xcb_disconnect(c)


def centred(shot, width, height, rgb):
    sw, sh, rows = read_xwd(shot)
    colour = tuple((rgb >> s) & 0xFF for s in (16, 8, 0))
    x0, y0 = (sw - width) // 2, (sh - height) // 2
    inside = [(x0 + 2, sh // 2), (x0 + width - 3, sh // 2), (sw // 2, y0 + 2), (sw // 2, y0 + height - 3),
              (sw // 2, sh // 2)]
    outside = [(x0 - 3, sh // 2), (x0 + width + 2, sh // 2)] if x0 > 3 else []
    outside += [(sw // 2, y0 - 3), (sw // 2, y0 + height + 2)] if y0 > 3 else []
    bad = [(x, y, rows[y][x]) for x, y in inside if rows[y][x] != colour]
    bad += [(x, y, rows[y][x]) for x, y in outside if rows[y][x] != (0, 0, 0)]
    if bad:
        raise SystemExit(f"screen {sw}x{sh}: expected a {width}x{height} picture centred on black; "
                         f"wrong pixels (x, y, rgb): {bad}")
    print(f"picture {width}x{height} centred at ({x0}, {y0}) on a {sw}x{sh} screen")


if __name__ == "__main__":
    if sys.argv[1] == "resize":
        resize(int(sys.argv[2], 0), int(sys.argv[3]), int(sys.argv[4]))
    else:
        centred(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5], 16))
