/** The title bar: logo and name; the host's injected script moves the window from it. */
export function TitleBar() {
  return (
    <div
      data-vorlix-drag-region="true"
      className="absolute top-0 z-20 flex h-7 w-full items-center justify-center bg-white text-sm font-black shadow-sm"
    >
      <img src="/logo.png" className="h-6 w-6" alt="" />
      Rivello
    </div>
  );
}
