import { createRoot } from "react-dom/client";
import { FailureBoundary } from "./failure_boundary";
import { RootView } from "./root_view";
import "./style.css";

const container = document.getElementById("root");
if (container !== null) {
  createRoot(container).render(
    <FailureBoundary>
      <RootView />
    </FailureBoundary>,
  );
}
