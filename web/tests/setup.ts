import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  delete (window as { webkit?: unknown }).webkit;
  history.replaceState(null, "", "/dashboard.html");
});
