import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Without vitest globals, React's act() checks and Testing Library's cleanup need switching on here.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(cleanup);
// findBy*/waitFor give up after this long; generous, since the machine may be busy.
configure({ asyncUtilTimeout: 10_000 });
