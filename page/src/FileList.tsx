import { AspectRatio } from "../ui/AspectRatio";
import type { ProcessedFile } from "./convert";
import { Thumbnail } from "./Thumbnail";

const units = ["Bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"];

/** A byte count in steps of 1024 with two decimals; "-" for none or 0. */
export function formatSize(value?: number): string {
  if (!value) return "-";
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(2)} ${units[unit]}`;
}

/** The saving text of an entry: "-67 %" when it shrank, "+12 %" when it grew, "" without a new size. */
export function savingText(osize: number, nsize?: number): string {
  if (nsize === undefined || !osize) return "";
  if (nsize <= osize) return `-${Math.round(((osize - nsize) / osize) * 100)} %`;
  return `+${Math.round(((nsize - osize) / osize) * 100)} %`;
}

export function FileList({ files }: { files: ProcessedFile[] }) {
  return (
    <>
      {files.map((file) => {
        const saving = savingText(file.osize, file.nsize);
        return (
          <div key={file.hash} className="my-1 flex items-center p-1">
            <div className="h-8 w-8">
              <AspectRatio ratio={1} className="flex items-center">
                <Thumbnail src={file.src} />
              </AspectRatio>
            </div>
            <div className="mx-1 flex-1 text-sm">
              <div>{file.name}</div>
              <div className="text-xs font-black">
                原始大小{formatSize(file.osize)}
                <span className="ml-4">处理后{formatSize(file.nsize)}</span>
              </div>
            </div>
            <div className="flex items-center">
              {saving && <span className={saving.startsWith("-") ? "font-black text-green-700" : "font-black"}>{saving}</span>}
            </div>
          </div>
        );
      })}
    </>
  );
}
