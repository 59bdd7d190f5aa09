#!/usr/bin/python3
# The program as it ships, on its own display: real image files from Debian packages dropped on
# its window with each output format chosen as a user chooses it (pointer or keyboard). Checks the
# written files on disk (format by signature, target names, in place or beside, PNG outputs
# optimised and pixel-identical to the decoded input) and the list the window shows (rows in drop
# order, names, sizes as the page writes them), and keeps a screenshot of the window. Web links
# dragged onto the window are no drop, names of 255 bytes are written, a name that is not UTF-8
# is converted with the good names beside it, a photo stored turned, as phones store portraits,
# is written upright, damaged JPEGs are not written over, and photos the user changes while the
# drop runs are left as the user made them.
#
# Usage (under scripts/with-xvfb and dbus-run-session, which give it a display and the
# accessibility bus): drop_test.py PROGRAM DROP NATIVE_DJPEG SCREENSHOT
#   DROP          the drop harness (tests/support/drop_files)
#   NATIVE_DJPEG  djpeg of the same JPEG library the page's decoder is built from
import contextlib
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import page_view  # noqa: E402
import program  # noqa: E402

PROGRAM, DROP, DJPEG, SCREENSHOT = sys.argv[1:5]
APP = "rivello"
GO = "/usr/share/go-1.19/src/image/testdata"
XIMAGE = "/usr/share/gocode/src/golang.org/x/image/testdata"
EXIF_JPEG = Path(__file__).resolve().parent.parent / "support" / "exif_jpeg.mjs"

# The dropped files of every round: name → source file. The names carry the edge cases of the
# target rules (jpeg ending, capital extension, a name that is its own extension).
FILES = {
    "photo.jpeg": f"{GO}/video-001.jpeg",
    "Cat.JPEG": f"{GO}/video-001.q50.420.progressive.jpeg",
    "png.png": f"{GO}/video-001.png",
    "alpha.PNG": f"{XIMAGE}/tux.png",
    "rose.webp": f"{XIMAGE}/yellow_rose.lossy-with-alpha.webp",
}
KIND = {"jpeg": "jpg", "jpg": "jpg", "png": "png", "webp": "webp"}
FAILED = []


def check(ok, what):
    if not ok:
        FAILED.append(what)
        print("FAIL:", what, flush=True)


def format_size(value):
    """The list's size text: steps of 1024, two decimals on the exact value, ties upward."""
    if not value:
        return "-"
    units = ["Bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"]
    unit = 0
    v = float(value)
    while v >= 1024:
        v /= 1024
        unit += 1
    return f"{Decimal(v).quantize(Decimal('0.01'), ROUND_HALF_UP)} {units[unit]}"


def signature(path):
    head = Path(path).read_bytes()[:12]
    if head.startswith(b"\xff\xd8\xff"):
        return "jpg"
    if head.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if head[:4] == b"RIFF" and head[8:12] == b"WEBP":
        return "webp"
    return "?"


def decoded(path):
    """(width, height, RGBA bytes) of a JPEG or WebP file, by a decoder other than the page's."""
    if signature(path) == "jpg":
        ppm = subprocess.run([DJPEG, path], check=True, capture_output=True).stdout
        _, size, _, rgb = ppm.split(b"\n", 3)
        width, height = map(int, size.split())
        return width, height, b"".join(rgb[i:i + 3] + b"\xff" for i in range(0, len(rgb), 3))
    with tempfile.NamedTemporaryFile(suffix=".pam") as pam:
        subprocess.run(["dwebp", "-quiet", "-pam", path, "-o", pam.name], check=True)
        data = Path(pam.name).read_bytes()
    end = data.index(b"ENDHDR\n")
    header = dict(line.split(b" ", 1) for line in data[3:end].split(b"\n") if b" " in line)
    return int(header[b"WIDTH"]), int(header[b"HEIGHT"]), data[end + 7:]


def rgba(path):
    """Decoded pixels as RGBA bytes, by a decoder other than the page's."""
    if signature(path) in ("jpg", "webp"):
        return decoded(path)[2]
    return subprocess.run(["convert", path, "-depth", "8", "RGBA:-"], check=True, capture_output=True).stdout


def psnr(a, b):
    """Peak signal-to-noise ratio over the colour channels of two RGBA buffers, in dB."""
    sq = sum((a[i] - b[i]) ** 2 for i in range(len(a)) if i % 4 != 3)
    return float("inf") if sq == 0 else 10 * math.log10(255 * 255 * (len(a) * 3 // 4) / sq)


def jpeg_scan_data(data):
    """(start, end) of the compressed data of a JPEG file's first scan."""
    at = 2
    while data[at + 1] != 0xDA:
        at += 2 + int.from_bytes(data[at + 2:at + 4], "big")
    start = at + 2 + int.from_bytes(data[at + 2:at + 4], "big")
    end = start
    while not (data[end] == 0xFF and data[end + 1] != 0 and not 0xD0 <= data[end + 1] <= 0xD7):
        end += 1
    return start, end


def jpeg_segments(path):
    """(marker, body) of each marker segment of a JPEG file before its first scan."""
    data = Path(path).read_bytes()
    out, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] != 0xDA:
        length = int.from_bytes(data[at + 2:at + 4], "big")
        out.append((data[at + 1], data[at + 4:at + 2 + length]))
        at += 2 + length
    return out


# How long one step may wait for the window: a drop's conversions, or a choice to show.
CONVERT_SECONDS = 120
SHOW_SECONDS = 60


def wait_view(what, project, accept=bool, seconds=SHOW_SECONDS):
    """Waits until the window shows `what`: `project` turns the document's nodes into the value
    looked at, `accept` says when it is there; returns that value."""
    return page_view.wait_for(what, lambda: project(page_view.read(APP)), page_view.deadline(seconds), accept)


def rows_of(nodes):
    """The list as the window shows it: (name, sizes line) per row. The web view's accessibility
    tree does not carry the saving box's text, so the saving is checked in the page's tests."""
    texts = [n["text"] for n in nodes if n["text"]]
    return [(texts[i - 1], t) for i, t in enumerate(texts) if t.startswith("原始大小")]


def selected_of(nodes):
    return [n["name"] for n in nodes if n["role"] == "radio button" and n["checked"]]


def pointer(x, y, click=True):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    time.sleep(0.1)
    if click:
        subprocess.run(["xdotool", "click", "1"], check=True)
        time.sleep(0.1)


def key(name):
    # Held as a person holds a key: the group moves the focus just after the key goes down.
    subprocess.run(["xdotool", "keydown", name], check=True)
    time.sleep(0.08)
    subprocess.run(["xdotool", "keyup", name], check=True)
    time.sleep(0.1)


def centre(node):
    x, y, w, h = node["box"]
    return x + w // 2, y + h // 2


def choose(label, how):
    if how in ("label", "item"):
        role, field = ("label", "text") if how == "label" else ("radio button", "name")
        target = wait_view(f"the {role} {label}", lambda nodes: next(
            (n for n in nodes if n["role"] == role and n[field] == label), None))
        pointer(*centre(target))
    else:
        key(how)
    wait_view(f"{label} selected by {how}", selected_of, lambda s: s == [label])


def wait_rows(expect_names):
    return wait_view(f"the list showing {expect_names}", rows_of,
                     lambda r: [name for name, _ in r] == expect_names, CONVERT_SECONDS)


def wait_empty():
    wait_view("the empty list's text", lambda nodes: any(n["text"] == "拖入图片文件开始处理" for n in nodes),
              seconds=CONVERT_SECONDS)


def drop(paths):
    # Onto the middle of the list area.
    subprocess.run([DROP, "^Rivello$", "300", "300", *map(str, paths)], check=True)


def round_trip(work, fmt, label, how):
    """One round: choose the format, drop fresh copies, check the disk and the list."""
    folder = work / fmt
    folder.mkdir()
    choose(label, how)
    paths, targets = [], []
    for name, source in FILES.items():
        shutil.copyfile(source, folder / name)
        path = folder / name
        ext = path.suffix[1:]
        kind = KIND[ext.lower()]
        out = kind if fmt == "origin" else fmt
        paths.append(path)
        targets.append((path if out == kind else path.with_name(path.name[: -len(ext)] + out), out))
    drop(paths)

    # Every round drops the same names, so the list shows them from the round before until this
    # drop ends: wait for this round's files, then for the sizes they give.
    def written(path, target):
        return target.exists() and (target != path or path.read_bytes() != Path(FILES[path.name]).read_bytes())

    page_view.wait_for(f"the files of the {fmt} round written",
                       lambda: [t.name for p, (t, _) in zip(paths, targets) if not written(p, t)],
                       page_view.deadline(CONVERT_SECONDS), lambda missing: not missing)
    expected = [(name, f"原始大小{format_size(Path(source).stat().st_size)}处理后{format_size(target.stat().st_size)}")
                for (name, source), (target, _) in zip(FILES.items(), targets)]
    wait_view(f"the list of the {fmt} round: {expected}", rows_of, lambda r: r == expected, CONVERT_SECONDS)
    for path, (target, out) in zip(paths, targets):
        name, source = path.name, FILES[path.name]
        check(signature(target) == out, f"{fmt}: {target.name} is {out}, found {signature(target)}")
        if target != path:
            check(path.read_bytes() == Path(source).read_bytes(), f"{fmt}: {name} left as it was")
        if out == "png":
            check(rgba(target) == rgba(source), f"{fmt}: {target.name} has the pixels of {name}")
            plain = subprocess.run(["convert", source, "-depth", "8", "PNG32:-"], check=True, capture_output=True).stdout
            check(target.stat().st_size < len(plain), f"{fmt}: {target.name} smaller than a plain encoding")
            check(subprocess.run(["pngcheck", "-q", str(target)]).returncode == 0, f"{fmt}: pngcheck {target.name}")
    return folder


def drop_records(log):
    """How many drop events the page has taken: it logs its options record for each (as the one
    object it logs: the format panel's own record comes only with a choice)."""
    return log.read_text(errors="replace").count("CONSOLE LOG [object Object]\n")


def web_links_are_not_drops(log):
    """Web links dragged onto a window that lists files: refused, the list stays as it was and the
    page takes no drop event (counted up to the next real drop, which must be the only one)."""
    shown = wait_view("the list before the web links", rows_of)
    before = drop_records(log)
    links = ["https://example.org/photo.jpg", "https://example.org/gallery/"]
    subprocess.run([DROP, "--uris", "--refused", "^Rivello$", "300", "300", *links], check=True)
    subprocess.run([DROP, "--uris", "--hover-and-leave", "^Rivello$", "300", "300", *links], check=True)
    wait_view("the list as it was after the web links", rows_of, lambda r: r == shown)
    return before


def longest_names(work, log, records_before):
    """Names of 255 bytes, the longest a name may have here (80 CJK characters are 240 bytes),
    written beside (a PNG of 254 bytes becomes a WebP of 255) and in place (a WebP of 255)."""
    folder = work / "long"
    folder.mkdir()
    base = "\u5199" * 80
    beside = folder / (base + "-abcdefghi.png")
    in_place = folder / (base + "-jklmnopqr.webp")
    target = beside.with_suffix(".webp")
    check(len(target.name.encode()) == 255 and len(in_place.name.encode()) == 255, "names of 255 bytes")
    shutil.copyfile(FILES["png.png"], beside)
    shutil.copyfile(FILES["rose.webp"], in_place)
    drop([beside, in_place])
    shown = wait_rows([beside.name, in_place.name])
    check(target.exists() and signature(target) == "webp", "the 255-byte WebP beside its PNG")
    check(in_place.read_bytes() != Path(FILES["rose.webp"]).read_bytes() and signature(in_place) == "webp",
          "the 255-byte WebP written in place")
    for (name, sizes), path, written in zip(shown, [beside, in_place], [target, in_place]):
        osize = Path(FILES["png.png" if path == beside else "rose.webp"]).stat().st_size
        nsize = written.stat().st_size if written.exists() else 0
        check(sizes == f"原始大小{format_size(osize)}处理后{format_size(nsize)}", f"sizes of {name[-20:]}: {sizes}")
    # The log is in the order of the events: once this drop's record is there, any of the web
    # links' would be too.
    page_view.wait_for("the drop record of the long names in the program's log", lambda: drop_records(log),
                       page_view.deadline(SHOW_SECONDS), lambda n: n > records_before)
    check(drop_records(log) == records_before + 1,
          f"the web links raised no drop event: {drop_records(log) - records_before} drop records")


def latin1_name(work):
    """A name that is not UTF-8 (Latin-1 "caf\\xe9.jpg", as old archives and cameras write them)
    dropped between two good photos costs nobody their conversion: all three are written as WebP
    beside their source, the Latin-1 one under its own raw name, and listed in drop order with
    their sizes, that one under the display form of its name ("caf%E9.jpg")."""
    folder = work / "latin1"
    folder.mkdir()
    latin = Path(os.fsdecode(os.fsencode(folder) + b"/caf\xe9.jpg"))
    dropped = {folder / "before.jpeg": FILES["photo.jpeg"], latin: FILES["Cat.JPEG"],
               folder / "after.png": FILES["png.png"]}
    for path, source in dropped.items():
        shutil.copyfile(source, path)
    drop(list(dropped))
    expected = ["before.jpeg", "caf%E9.jpg", "after.png"]
    page_view.wait_for("the three WebP files of the Latin-1 drop written",
                       lambda: [p.name for p in dropped if not p.with_suffix(".webp").exists()],
                       page_view.deadline(CONVERT_SECONDS), lambda missing: not missing)
    shown = wait_rows(expected)
    for (name, sizes), (path, source) in zip(shown, dropped.items()):
        target = path.with_suffix(".webp")
        check(signature(target) == "webp", f"latin-1 drop: {name} written as WebP")
        width, height, _ = decoded(target)
        size = subprocess.run(["identify", "-format", "%w %h", source], check=True, capture_output=True, text=True)
        check(f"{width} {height}" == size.stdout, f"latin-1 drop: {name}'s WebP decodes, {width}x{height}")
        check(path.read_bytes() == Path(source).read_bytes(), f"latin-1 drop: {name} left as it was")
        check(sizes == f"原始大小{format_size(Path(source).stat().st_size)}处理后{format_size(target.stat().st_size)}",
              f"latin-1 drop: sizes of {name}: {sizes}")
    raw = sorted(os.fsencode(p.name) for p in folder.iterdir())
    check(raw == sorted([b"after.png", b"after.webp", b"before.jpeg", b"before.webp", b"caf\xe9.jpg", b"caf\xe9.webp"]),
          f"latin-1 drop: the folder holds the sources and their WebP files under their own names: {raw}")


def upright_photos(work):
    """A portrait photo stored turned, as phones store them (Exif orientation 6: shown turned by
    90° clockwise), is written upright: as WebP beside it, and with JPG chosen as a JPEG written
    over it that carries no Exif block, so that nothing turns it once more."""
    folder = work / "upright"
    folder.mkdir()
    sideways = folder / "sideways.jpg"
    with open(sideways, "wb") as out:
        subprocess.run(["jpegtran", "-rotate", "270", "-copy", "none", f"{XIMAGE}/go-turns-two-280x360.jpeg"],
                       stdout=out, check=True)
    photo = folder / "photo.jpg"
    subprocess.run(["node", str(EXIF_JPEG), str(sideways), str(photo), "6"], check=True)
    stored_w, stored_h, _ = decoded(photo)
    # The photo as viewers show it: ImageMagick reads the Exif block itself.
    upright = subprocess.run(["convert", str(photo), "-auto-orient", "-depth", "8", "RGBA:-"],
                             check=True, capture_output=True).stdout

    # Each drop under a name of its own: the list changes only once a drop's files are written.
    for fmt, label, name in (("webp", "WEBP", "portrait.jpg"), ("jpg", "JPG", "in place.jpg")):
        choose(label, "item")
        dropped = folder / name
        shutil.copyfile(photo, dropped)
        drop([dropped])
        wait_rows([name])
        written = dropped.with_suffix(f".{fmt}")
        if not written.exists() or signature(written) != fmt:
            check(False, f"upright {fmt}: {written.name} written")
            continue
        width, height, pixels = decoded(written)
        check((width, height) == (stored_h, stored_w),
              f"upright {fmt}: {width}x{height} for a {stored_w}x{stored_h} photo stored turned")
        if len(pixels) == len(upright):
            quality = psnr(pixels, upright)
            print(f"upright {fmt}: {width}x{height}, {quality:.1f} dB against the photo as viewers show it")
            check(quality > 30, f"upright {fmt}: {quality:.1f} dB against the photo as viewers show it")
        if fmt == "webp":
            check(dropped.read_bytes() == photo.read_bytes(), "upright webp: the photo left as it was")
        else:
            check(written.read_bytes() != photo.read_bytes(), "upright jpg: the photo written over")
            exif = [m for m, body in jpeg_segments(written) if m == 0xE1 and body.startswith(b"Exif\0\0")]
            check(not exif, "upright jpg: the written photo carries no Exif block")


# A photo of camera size (plasma-workspace-wallpapers), stored as a baseline JPEG.
CAMERA_PHOTO = "/usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg"
PREMATURE_END = "Premature end of JPEG file"


def console_lines(log, levels=("WARN", "ERROR")):
    """(level, message) of the page's console lines at these levels, in the order written. The
    web view writes them as "SOURCE:LINE:COLUMN: CONSOLE LEVEL MESSAGE"."""
    out = []
    for line in log.splitlines():
        _, console, rest = line.partition(" CONSOLE ")
        level, _, message = rest.partition(" ")
        if console and level in levels:
            out.append((level, message))
    return out


def damaged_jpegs(work, run):
    """JPEGs whose picture the decoder would have had to fill in, cut off or with corrupt scan
    data, dropped with JPG chosen (written over the source): nothing is written, the source stays
    as it was, the row shows no new size, and the console shows the library's warning, then the
    error. JPEGs with oddities that lose nothing, in the same drop, are converted."""
    folder = work / "damaged"
    folder.mkdir()
    choose("JPG", "item")
    baseline = Path(FILES["photo.jpeg"]).read_bytes()
    progressive = Path(FILES["Cat.JPEG"]).read_bytes()
    camera = Path(CAMERA_PHOTO).read_bytes()
    _, end = jpeg_scan_data(camera)
    # 2000 bytes before the end of the scan data, 64 bytes made one run of 256 one-bits (ff 00 is a
    # stuffed ff data byte), which no Huffman table holds.
    corrupt = camera[:end - 2000] + b"\xff\x00" * 32 + camera[end - 2000 + 64:]
    # name → (bytes, the intact file, the warning it gives, whether it is damaged)
    cases = {
        "cut90.jpg": (baseline[:len(baseline) * 9 // 10], baseline, PREMATURE_END, True),
        "cut50.jpeg": (progressive[:len(progressive) // 2], progressive, PREMATURE_END, True),
        "camera cut10.jpg": (camera[:len(camera) // 10], camera, PREMATURE_END, True),
        "camera corrupt.jpg": (corrupt, camera, "Corrupt JPEG data: bad Huffman code", True),
        "extra bytes.jpg": (baseline[:-2] + b"\x00\x11\x22\x33\x44" + baseline[-2:], baseline,
                            "Corrupt JPEG data: N extraneous bytes before marker 0xd9", False),
        "no end.jpg": (progressive[:-2], progressive, PREMATURE_END, False),
    }
    paths = []
    for name, (data, _, _, _) in cases.items():
        (folder / name).write_bytes(data)
        paths.append(folder / name)
    log_before = len(run.log())
    drop(paths)
    shown = wait_rows(list(cases))

    present = sorted(p.name for p in folder.iterdir())
    check(present == sorted(cases), f"damaged: nothing written beside the dropped files: {present}")
    for (_, sizes), (case, (data, intact, warning, damaged)) in zip(shown, cases.items()):
        path = folder / case
        if damaged:
            check(path.read_bytes() == data, f"damaged: {case} left as it was")
            check(sizes == f"原始大小{format_size(len(data))}处理后-", f"damaged: row of {case}: {sizes}")
            continue
        written = path.read_bytes()
        check(written != data and signature(path) == "jpg", f"damaged: {case} converted in place")
        check(sizes == f"原始大小{format_size(len(data))}处理后{format_size(len(written))}",
              f"damaged: row of {case}: {sizes}")
        with tempfile.NamedTemporaryFile(suffix=".jpg") as reference:
            reference.write(intact)
            reference.flush()
            width, height, pixels = decoded(str(path))
            ref_width, ref_height, ref_pixels = decoded(reference.name)
        check((width, height) == (ref_width, ref_height), f"damaged: {case} is {width}x{height}")
        if (width, height) == (ref_width, ref_height):
            quality = psnr(pixels, ref_pixels)
            check(quality > 25, f"damaged: {case} is the whole picture: {quality:.1f} dB against the intact one")

    # Decodes run one at a time, in the order the files' bytes arrived: each file's warning, then
    # for a damaged one its error, come before the next decode's.
    damaged_count = sum(damaged for _, _, _, damaged in cases.values())
    lines = page_view.wait_for(
        "the warning of each file of the drop and the error of each damaged one in the program's log",
        lambda: console_lines(run.log()[log_before:]), page_view.deadline(SHOW_SECONDS),
        lambda found: [level for level, _ in found].count("WARN") >= len(cases)
        and [level for level, _ in found].count("ERROR") >= damaged_count)
    found = []
    for i, (level, text) in enumerate(lines):
        if level == "WARN":
            failed = i + 1 < len(lines) and lines[i + 1] == ("ERROR", f"Error: {text}")
            found.append((re.sub(r"\d+ extraneous", "N extraneous", text), failed))
    errors = [text for level, text in lines if level == "ERROR"]
    expected = [(warning, damaged) for _, _, warning, damaged in cases.values()]
    check(sorted(found) == sorted(expected) and len(errors) == damaged_count,
          f"damaged: each file's warning and, for the damaged ones, its error: {lines}")


# A photo of 15 megapixels (5120x2880, 4.9 MB), whose conversion takes seconds.
LARGE_PHOTO = "/usr/share/wallpapers/Volna/contents/images/5120x2880.jpg"


def open_files(pid):
    """The paths of the files the process has open."""
    out = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        with contextlib.suppress(OSError):
            out.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
    return out


def changed_during_drop(work, run):
    """Photos converted in place (JPG chosen) that the user changes while the drop runs, after the
    program has read them and before it writes them: one saved anew by rename, one rewritten in
    place, one removed. Each is left as the user made it, with the refusal on the console; the
    other photos of the drop are converted. A photo is changed as soon as the program has sent all
    of it (it holds the file open while it sends it, for seconds at the page's pace); its turn to
    be written comes only after the page has decoded and encoded it."""
    folder = work / "changed"
    folder.mkdir()
    names = ["large.jpg", "renamed.jpg", "rewritten.jpg", "removed.jpg", "kept.jpg"]
    for name in names[:-1]:
        shutil.copyfile(LARGE_PHOTO, folder / name)
    shutil.copyfile(FILES["photo.jpeg"], folder / "kept.jpg")
    sources = {name: (folder / name).read_bytes() for name in names}
    mine = b"the user's own new version"

    def renamed(p):
        (folder / "renamed.new").write_bytes(mine)
        os.replace(folder / "renamed.new", p)

    def rewritten(p):
        with open(p, "r+b") as f:
            f.write(mine)
            f.truncate()

    changes = {"renamed.jpg": renamed, "rewritten.jpg": rewritten, "removed.jpg": Path.unlink}
    log_before = len(run.log())
    drop([folder / name for name in names])
    seen = set()

    def change_the_sent():
        opened = open_files(run.process.pid)
        for name in list(changes):
            path = str(folder / name)
            if path in opened:
                seen.add(name)
            elif name in seen:
                changes.pop(name)(folder / name)
        return list(changes)

    page_view.wait_for("each photo to change sent whole by the program", change_the_sent,
                       page_view.deadline(CONVERT_SECONDS), lambda left: not left)

    # The page measures a file just after it has taken all of it, so it may find the user's version
    # (and a removed file then has no row: its size could not be measured). Either way the file is
    # left as the user made it, and nothing is created again.
    shown = wait_view("the list of the drop whose photos changed", rows_of,
                      lambda rows: [n for n, _ in rows] in (names, [n for n in names if n != "removed.jpg"]),
                      CONVERT_SECONDS)
    shown = dict(shown)
    for name in ("large.jpg", "kept.jpg"):
        written = (folder / name).read_bytes()
        check(signature(folder / name) == "jpg" and written != sources[name], f"changed: {name} converted in place")
        check(shown.get(name) == f"原始大小{format_size(len(sources[name]))}处理后{format_size(len(written))}",
              f"changed: row of {name}: {shown.get(name)}")
    check((folder / "renamed.jpg").read_bytes() == mine, "changed: the photo saved anew by rename is left as it is")
    check((folder / "rewritten.jpg").read_bytes() == mine, "changed: the photo rewritten in place is left as it is")
    check(not (folder / "removed.jpg").exists(), "changed: the removed photo is not created again")
    sizes = {format_size(len(sources["renamed.jpg"])), format_size(len(mine))}
    for name in ("renamed.jpg", "rewritten.jpg", "removed.jpg"):
        if name in shown:
            check(shown[name].endswith("处理后-") and shown[name][4:-4] in sizes, f"changed: row of {name}: {shown[name]}")
    errors = [text for level, text in console_lines(run.log()[log_before:]) if level == "ERROR"]
    changed = "was changed since it was read; it was left as it is"
    for name in ("renamed.jpg", "rewritten.jpg"):
        check(f"the file at path: {folder / name} {changed}" in errors,
              f"changed: the refusal for {name} on the console: {errors}")
    removed = folder / "removed.jpg"
    expected = (f"the file at path: {removed} was removed since it was read; it was not written again"
                if "removed.jpg" in shown else f"failed to get metadata of path: {removed} with error: ")
    check(any(e.startswith(expected) for e in errors), f"changed: the refusal for removed.jpg on the console: {errors}")
    left = sorted(p.name for p in folder.iterdir())
    check(left == sorted(n for n in names if n != "removed.jpg"), f"changed: nothing else in the folder: {left}")


def main():
    work = Path(tempfile.mkdtemp(prefix="rivello-e2e-"))
    stack = contextlib.ExitStack()
    try:
        run = stack.enter_context(program.running(PROGRAM, work))
        wait_view("WEBP selected at start", selected_of, lambda s: s == ["WEBP"])
        round_trip(work, "origin", "原格式", "label")
        round_trip(work, "png", "PNG", "item")
        # From here the keyboard, from the PNG item the click focused. Without a window manager
        # the window gets the keyboard only when asked.
        subprocess.run(["xdotool", "windowfocus", "--sync", run.window], check=True)
        round_trip(work, "jpg", "JPG", "Right")
        last = round_trip(work, "webp", "WEBP", "Right")
        subprocess.run(["import", "-window", "root", "-crop", "600x600+0+0", SCREENSHOT], check=True)

        # A drop of only an unsupported file empties the list.
        notes = work / "notes.txt"
        notes.write_text("not an image")
        drop([notes])
        wait_empty()

        # A damaged file keeps its row without a new size; a folder and a name without an
        # extension in the same drop leave the other files listed.
        mixed = work / "mixed"
        mixed.mkdir()
        (mixed / "folder").mkdir()
        (mixed / "bad.jpg").write_bytes(Path(FILES["photo.jpeg"]).read_bytes()[:300])
        (mixed / "README").write_text("no extension")
        shutil.copyfile(FILES["png.png"], mixed / "good.png")
        drop([mixed / "folder", mixed / "bad.jpg", mixed / "README", mixed / "good.png"])
        shown = wait_rows(["bad.jpg", "good.png"])
        check(shown[0][1] == "原始大小300.00 Bytes处理后-", f"damaged row: {shown[0]}")
        check(not (mixed / "bad.webp").exists(), "nothing written for the damaged file")
        check((mixed / "good.webp").exists() and signature(mixed / "good.webp") == "webp", "good.png converted")

        records = web_links_are_not_drops(work / "program.txt")
        longest_names(work, work / "program.txt", records)
        latin1_name(work)
        del last

        upright_photos(work)
        damaged_jpegs(work, run)
        changed_during_drop(work, run)
    except page_view.WaitTimeout as e:
        check(False, str(e))
    finally:
        stack.close()
        if FAILED:
            print((work / "program.txt").read_text(errors="replace")[-4000:])
        shutil.rmtree(work, ignore_errors=True)
    print(f"{0 if FAILED else 1} passed, {1 if FAILED else 0} failed")
    return 1 if FAILED else 0


if __name__ == "__main__":
    sys.exit(main())
