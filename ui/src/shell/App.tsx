// The application root; its screens arrive with the interface's own work.
export function App() {
  return <div className="h-full w-full" />;
}
