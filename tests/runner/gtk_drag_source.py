#!/usr/bin/env python3
"""A GTK 3 window whose label is an XDND drag source of text/uri-list: the
file URIs of the paths given, in order. Prints "ready" once shown, and
"drag-begin" and "drag-end" as a drag from it starts and ends.

usage: gtk_drag_source.py <path>...
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(p, None) for p in sys.argv[1:]]

win = Gtk.Window(title="drag-source")
win.set_default_size(220, 160)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                    Gdk.DragAction.COPY)


def data_get(_widget, _context, data, _info, _time):
    data.set_uris(uris)


def drag_begin(_widget, _context):
    print("drag-begin", flush=True)


def drag_end(_widget, _context):
    print("drag-end", flush=True)


box.connect("drag-data-get", data_get)
box.connect("drag-begin", drag_begin)
box.connect("drag-end", drag_end)
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.show_all()
print("ready", flush=True)
Gtk.main()
