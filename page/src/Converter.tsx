import { useEffect, useState } from "react";
import { codecs, optimise } from "../codecs";
import { ScrollArea } from "../ui/ScrollArea";
import { createPipeline, defaultParams, type ProcessedFile } from "./convert";
import { FileList } from "./FileList";
import { listen, type DropPayload, type EventEnvelope } from "./host";
import { OptionsPanel } from "./OptionsPanel";

const pipeline = createPipeline({ codecs, optimise });

export function Converter() {
  const [params] = useState(defaultParams);
  const [files, setFiles] = useState<ProcessedFile[]>([]);

  useEffect(() => {
    const handleFileDrop = async (envelope: EventEnvelope<DropPayload>) => {
      setFiles(await pipeline.convertDrop(envelope.payload.paths, params));
    };
    const subscription = listen("host://file-drop", handleFileDrop);
    subscription.catch((error) => console.error(error));
    return () => {
      subscription.then((unlisten) => unlisten()).catch((error) => console.error(error));
    };
  }, [params]);

  return (
    <>
      <OptionsPanel params={params} onChange={(record) => console.log(record)} />
      <ScrollArea style={{ height: "500px" }} className="mt-2 rounded bg-white bg-opacity-60 px-2">
        {files.length > 0 ? (
          <div>
            <FileList files={files} />
          </div>
        ) : (
          <div className="my-20 text-center text-xs text-gray-600">拖入图片文件开始处理</div>
        )}
      </ScrollArea>
    </>
  );
}
