import { useState } from "react";
import { Label } from "../ui/Label";
import { RadioGroup, RadioGroupItem } from "../ui/RadioGroup";
import type { ConvertParams, OutputFormat } from "./convert";

const choices: { value: OutputFormat; id: string; label: string }[] = [
  { value: "origin", id: "format1", label: "原格式" },
  { value: "png", id: "format2", label: "PNG" },
  { value: "jpg", id: "format3", label: "JPG" },
  { value: "webp", id: "format4", label: "WEBP" },
];

export interface OptionsPanelProps {
  params: ConvertParams;
  onChange: (params: ConvertParams) => void;
}

/** The output-format choice; it writes `format` of the record it was first given. */
export function OptionsPanel({ params, onChange }: OptionsPanelProps) {
  const [record] = useState(params);
  const [format, setFormat] = useState(record.format);

  const select = (value: string) => {
    if (value === record.format) return;
    record.format = value as OutputFormat;
    setFormat(record.format);
    onChange(record);
  };

  return (
    <div className="rounded bg-white bg-opacity-60 p-2">
      <div className="flex items-center p-1 text-xs">
        <div className="w-20">输出格式:</div>
        <RadioGroup orientation="horizontal" value={format} onValueChange={select} className="grid-flow-col">
          {choices.map(({ value, id, label }) => (
            <div key={value} className="flex items-center space-x-2">
              <RadioGroupItem value={value} id={id} />
              <Label htmlFor={id}>{label}</Label>
            </div>
          ))}
        </RadioGroup>
      </div>
    </div>
  );
}
