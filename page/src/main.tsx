import { createRoot } from "react-dom/client";
import "./index.css";
import { AppLayout } from "./AppLayout";

createRoot(document.getElementById("root")!).render(<AppLayout />);
console.log("rivello: page started");
