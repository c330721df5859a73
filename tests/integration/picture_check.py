#!/usr/bin/env python3
"""Pictures as a phone makes them, and a look at what a server answered with
the way outside software sees it (PIL and exiftool), for
picture_privacy_test.cc.

  picture_check.py make DIR
      writes DIR/turned.jpg (GPS EXIF, orientation 6), DIR/upright.jpg (GPS
      EXIF, orientation 1), DIR/exif.png (an eXIf chunk and text chunks) and
      DIR/meta.webp (EXIF and XMP)
  picture_check.py check UPLOAD ANSWER KIND
      KIND is "original", "same" (the original, pixels identical to the
      upload's) or "thumb": prints one JSON object of what is wrong, empty
      when nothing is
"""
import io
import json
import subprocess
import sys

from PIL import Image, ImageOps

GPS_IFD = 0x8825
ORIENTATION = 0x0112
XMP = b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description>where I live</rdf:Description></rdf:RDF></x:xmpmeta>'


def pattern(width, height):
    """Different in every corner, so a turn or a mirror shows."""
    im = Image.new('RGB', (width, height))
    px = im.load()
    for y in range(height):
        for x in range(width):
            px[x, y] = (255 * x // width, 255 * y // height, 255 if x < width // 4 and y < height // 4 else 40)
    return im


def exif(orientation):
    e = Image.Exif()
    e[ORIENTATION] = orientation
    e[0x013B] = 'The Owner'       # Artist
    e[0xA431] = 'SERIAL-123456'   # BodySerialNumber (in the EXIF directory)
    e[0x0132] = '2024:03:05 14:07:09'
    e[GPS_IFD] = {1: 'N', 2: (48.0, 51.0, 24.0), 3: 'E', 4: (2.0, 21.0, 7.0)}
    return e.tobytes()


def make(out):
    pattern(64, 48).save(out + '/turned.jpg', exif=exif(6), quality=92)
    pattern(64, 48).save(out + '/upright.jpg', exif=exif(1), quality=92)
    from PIL import PngImagePlugin
    info = PngImagePlugin.PngInfo()
    info.add_text('Author', 'The Owner')
    info.add_text('Comment', 'taken at home', zip=True)
    info.add_itxt('Description', 'my street')
    pattern(64, 48).save(out + '/exif.png', pnginfo=info, exif=exif(1))
    pattern(64, 48).save(out + '/meta.webp', exif=exif(1), xmp=XMP, quality=90)


def exiftool_groups(path):
    """The metadata groups exiftool finds, and the GPS tags."""
    run = subprocess.run(['exiftool', '-j', '-a', '-G1', path], capture_output=True, text=True)
    tags = json.loads(run.stdout)[0] if run.stdout.strip() else {}
    groups = sorted({k.split(':')[0] for k in tags if ':' in k})
    gps = sorted(k for k in tags if 'GPS' in k)
    return groups, gps


def upright_of(upload):
    return ImageOps.exif_transpose(Image.open(upload)).convert('RGB')


def mean_difference(a, b):
    if a.size != b.size:
        return 255.0
    da = a.tobytes()
    db = b.tobytes()
    return sum(abs(x - y) for x, y in zip(da, db)) / len(da)


def check(upload, answer, kind):
    problems = {}
    with open(answer, 'rb') as f:
        data = f.read()
    im = Image.open(io.BytesIO(data))
    im.load()
    if len(im.getexif()) > 0:
        problems['pil_exif'] = {str(k): str(v) for k, v in im.getexif().items()}
    for key in ('exif', 'xmp', 'XML:com.adobe.xmp', 'comment'):
        if key in im.info:
            problems['pil_info_' + key] = True
    if getattr(im, 'text', None):
        problems['pil_text'] = dict(im.text)
    for needle in (b'Exif\0\0', b'The Owner', b'SERIAL-123456', b'where I live', b'taken at home', b'my street'):
        if needle in data:
            problems['bytes_hold'] = problems.get('bytes_hold', []) + [needle.decode('latin-1')]
    groups, gps = exiftool_groups(answer)
    bad_groups = [g for g in groups if g in ('IFD0', 'IFD1', 'ExifIFD', 'GPS', 'XMP-x', 'XMP-rdf', 'XMP', 'IPTC', 'Photoshop')]
    if bad_groups:
        problems['exiftool_groups'] = bad_groups
    if gps:
        problems['exiftool_gps'] = gps
    shown = im.convert('RGB')
    expected = upright_of(upload)
    if kind == 'same':
        if shown.tobytes() != Image.open(upload).convert('RGB').tobytes():
            problems['pixels_changed'] = True
    elif kind == 'original':
        if mean_difference(shown, expected) > 4:
            problems['not_upright'] = [shown.size, expected.size, mean_difference(shown, expected)]
    else:
        small = expected.resize(shown.size, Image.BILINEAR)
        if shown.size[0] != expected.size[0] and shown.size[0] * expected.size[1] != shown.size[1] * expected.size[0]:
            problems['thumb_proportion'] = [shown.size, expected.size]
        if mean_difference(shown, small) > 12:
            problems['thumb_not_upright'] = [shown.size, mean_difference(shown, small)]
    print(json.dumps(problems, sort_keys=True))


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2])
    elif sys.argv[1] == 'check':
        check(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit('unknown mode ' + sys.argv[1])
