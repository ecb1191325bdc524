#!/usr/bin/env python3
"""Writes the built-in source-icon glyph table (C++) from the installed icon-set data packages.

usage: make_glyphs.py <node_modules folder> <output .cpp>
"""
import json
import os
import sys

# (icon id, kind) in table order; the kinds stay grouped in this order.
GLYPHS = [
    ("slide", "ph.presentation-chart-fill ph.file-pdf-fill ph.microsoft-powerpoint-logo-fill "
              "tabler.presentation-analytics-filled mdi.file-presentation-box carbon.presentation-file "
              "fluent.slide-text-24-filled fluent.document-pdf-24-filled material-symbols.slideshow "
              "mingcute.presentation-2-fill ph.slideshow-fill"),
    ("web", "ph.globe-hemisphere-west-fill fluent.globe-24-filled tabler.world lucide.globe ph.browser-fill "
            "mdi.web material-symbols.public"),
    ("media", "ph.film-strip-fill ph.play-circle-fill fluent.video-clip-24-filled mdi.movie-open-play ph.video-fill "
              "ph.image-fill fluent.movies-and-tv-24-filled material-symbols.perm-media ph.music-notes-fill"),
    ("screen", "ph.desktop-fill ph.monitor-play-fill fluent.desktop-24-filled tabler.device-desktop "
               "material-symbols.screen-share ph.screencast-fill fluent.desktop-cursor-24-filled "
               "mdi.monitor-screenshot ph.app-window-fill"),
    ("conference", "ph.users-three-fill fluent.people-team-24-filled ph.video-conference-fill mdi.account-group "
                   "material-symbols.groups ph.chats-teardrop-fill mdi.video-account"),
    ("guest", "ph.user-focus-fill fluent.person-voice-24-filled ph.user-sound-fill mdi.account-voice "
              "ph.microphone-stage-fill ph.user-circle-fill fluent.person-add-24-filled ph.link-fill "
              "mdi.account-arrow-left"),
    ("webElement", "ph.picture-in-picture-fill ph.cursor-click-fill fluent.cursor-click-24-filled "
                   "ph.selection-plus-fill mdi.select-marker tabler.picture-in-picture-on "
                   "fluent.video-play-pause-24-filled ph.play-fill"),
    ("camera", "ph.video-camera-fill ph.camera-fill fluent.video-24-filled ph.webcam-fill tabler.camera mdi.video "
               "fluent.camera-24-filled"),
]


def icon(sets, node_modules, prefix, name):
    if prefix not in sets:
        path = os.path.join(node_modules, "@iconify-json", prefix, "icons.json")
        with open(path, encoding="utf-8") as f:
            sets[prefix] = json.load(f)
    data = sets[prefix]
    seen = set()
    transforms = {}
    while name not in data["icons"]:
        alias = data.get("aliases", {}).get(name)
        if not alias or name in seen:
            sys.exit(f"make_glyphs: {prefix}.{name} is not in the icon set")
        seen.add(name)
        transforms = {**alias, **transforms}
        name = alias["parent"]
    entry = data["icons"][name]
    width = entry.get("width", data.get("width", 16))
    height = entry.get("height", data.get("height", 16))
    return entry["body"], width, height


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def main():
    node_modules, output = sys.argv[1], sys.argv[2]
    sets = {}
    rows = []
    for kind, ids in GLYPHS:
        for icon_id in ids.split():
            prefix, name = icon_id.split(".", 1)
            body, width, height = icon(sets, node_modules, prefix, name)
            # Black glyphs on a transparent background, in the set's own square view box.
            body = body.replace("currentColor", "#000")
            svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
                   f'viewBox="0 0 {width} {height}">{body}</svg>')
            rows.append((icon_id, kind, svg))
    if len(rows) != 67:
        sys.exit(f"make_glyphs: {len(rows)} glyphs, expected 67")
    lines = ['// Generated at build time from the icon-set data packages.',
             '#include "Korvessa/SourceIcons/SourceIconData.hpp"', '',
             'namespace korvessa::SourceIconData {', '',
             'namespace {', 'const Glyph table[] = {']
    for icon_id, kind, svg in rows:
        lines.append(f'    {{{c_string(icon_id)}, {c_string(kind)}, {c_string(svg)}}},')
    lines += ['};', '} // namespace', '',
              'std::span<const Glyph> all() { return table; }', '',
              '} // namespace korvessa::SourceIconData', '']
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
