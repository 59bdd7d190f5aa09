import { Converter } from "./Converter";
import { TitleBar } from "./TitleBar";

export function AppLayout() {
  return (
    <div className="flex bg-white bg-opacity-50">
      <TitleBar />
      <div className="h-screen grow overflow-hidden pt-8 opacity-90">
        <div className="m-2">
          <Converter />
        </div>
      </div>
    </div>
  );
}
