// Exif blocks written into JPEG files, as cameras and phones write them: an APP1 segment holding
// "Exif\0\0" and a TIFF structure whose IFD0 carries the Orientation tag among others.
//
// As a program: node exif_jpeg.mjs IN OUT ORIENTATION [II|MM]
//   writes the JPEG file IN to OUT with a camera's Exif block holding ORIENTATION (little-endian
//   by default) right after the start of image.
import fs from "node:fs";
import { fileURLToPath } from "node:url";

export const ASCII = 2;
export const SHORT = 3;
export const LONG = 4;
export const RATIONAL = 5;
export const ORIENTATION = 0x0112;

const TYPE_SIZE = { [ASCII]: 1, [SHORT]: 2, [LONG]: 4, [RATIONAL]: 8 };

// An IFD entry: tag, type and value (a number, an array of numbers, or a text for ASCII). The
// count is the value's length unless given.
export const entry = (tag, type, value, count) => ({ tag, type, value, count });

// The IFD0 a camera writes: make, model, orientation, resolution.
export function cameraEntries(orientation) {
  return [
    entry(0x010f, ASCII, "Rivello\0"),
    entry(0x0110, ASCII, "Test camera\0"),
    entry(ORIENTATION, SHORT, orientation),
    entry(0x011a, RATIONAL, [72, 1]),
    entry(0x011b, RATIONAL, [72, 1]),
    entry(0x0128, SHORT, 2),
  ];
}

// The body of an Exif APP1 segment: "Exif\0\0", then a TIFF structure in byte order "II"
// (little-endian) or "MM" (big-endian) whose IFDs (lists of entries) follow each other from
// offset 8, each linked to the next; values longer than four bytes come after the last IFD.
export function exifBody(order, ...ifds) {
  const le = order === "II";
  const tiffParts = [];
  const u16 = (v) => {
    const b = Buffer.alloc(2);
    le ? b.writeUInt16LE(v) : b.writeUInt16BE(v);
    return b;
  };
  const u32 = (v) => {
    const b = Buffer.alloc(4);
    le ? b.writeUInt32LE(v) : b.writeUInt32BE(v);
    return b;
  };
  const encode = ({ type, value }) => {
    if (type === ASCII) return Buffer.from(value, "latin1");
    const values = [value].flat();
    return Buffer.concat(values.map((v) => (type === SHORT ? u16(v) : u32(v))));
  };
  const ifdSize = (entries) => 2 + entries.length * 12 + 4;
  let dataAt = 8 + ifds.reduce((n, e) => n + ifdSize(e), 0);
  const data = [];
  let at = 8;
  for (const [index, entries] of ifds.entries()) {
    at += ifdSize(entries);
    const ifd = [u16(entries.length)];
    for (const e of entries) {
      const value = encode(e);
      const count = e.count ?? value.length / TYPE_SIZE[e.type];
      ifd.push(u16(e.tag), u16(e.type), u32(count));
      if (value.length <= 4) {
        ifd.push(Buffer.concat([value, Buffer.alloc(4 - value.length)]));
      } else {
        ifd.push(u32(dataAt));
        data.push(value);
        dataAt += value.length;
      }
    }
    ifd.push(u32(index + 1 < ifds.length ? at : 0));
    tiffParts.push(...ifd);
  }
  const header = Buffer.concat([Buffer.from(order, "latin1"), u16(42), u32(8)]);
  return Buffer.concat([Buffer.from("Exif\0\0", "latin1"), header, ...tiffParts, ...data]);
}

// The JPEG file with an APP1 segment holding body: right after the start of image, or after the
// file's first APP0 (JFIF) segment.
export function withApp1(jpeg, body, { afterJfif = false } = {}) {
  let at = 2;
  if (afterJfif) {
    if (jpeg[2] !== 0xff || jpeg[3] !== 0xe0) throw new Error("the file does not start with an APP0 segment");
    at = 4 + jpeg.readUInt16BE(4);
  }
  const head = Buffer.from([0xff, 0xe1, 0, 0]);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([jpeg.subarray(0, at), head, body, jpeg.subarray(at)]);
}

// The JPEG file as a camera writes a photo it stores turned: its Exif block holds orientation.
export function orientedJpeg(jpeg, orientation, order = "II") {
  return withApp1(jpeg, exifBody(order, cameraEntries(orientation)));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [input, output, orientation, order = "II"] = process.argv.slice(2);
  if (!output || !/^\d+$/.test(orientation ?? "") || !["II", "MM"].includes(order)) {
    console.error("usage: node exif_jpeg.mjs IN OUT ORIENTATION [II|MM]");
    process.exit(2);
  }
  fs.writeFileSync(output, orientedJpeg(fs.readFileSync(input), Number(orientation), order));
}
