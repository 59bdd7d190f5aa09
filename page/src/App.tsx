export function App() {
  return (
    <main className="app">
      <img src="/logo.png" alt="" width={32} height={32} />
      <span>Rivello</span>
    </main>
  );
}
