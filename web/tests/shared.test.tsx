import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { errorText, useAction } from "../src/action";
import { Card, ChipList, ErrorMessage, Toggle } from "../src/components";

describe("errorText", () => {
  const cases: [string, unknown, string][] = [
    ["a CmdError's message", { code: "network", message: "Can't reach the server" }, "Can't reach the server"],
    ["an empty message", { code: "x", message: "" }, ""],
    ["a plain-text refusal", "Command x not found", "Command x not found"],
    ["null", null, "Something went wrong"],
    ["undefined", undefined, "Something went wrong"],
    ["a number", 42, "Something went wrong"],
    ["an object without message", { code: "network" }, "Something went wrong"],
    ["a numeric message", { message: 7 }, "Something went wrong"],
  ];
  for (const [name, value, expected] of cases) {
    it(`gives ${JSON.stringify(expected)} for ${name}`, () => expect(errorText(value)).toBe(expected));
  }
});

describe("useAction", () => {
  it("is busy while the step runs and answers its result", async () => {
    const { result } = renderHook(() => useAction());
    const run = result.current.run;
    let finish!: (v: string) => void;
    let answer!: Promise<string | undefined>;
    act(() => {
      answer = result.current.run(() => new Promise<string>((r) => (finish = r)));
    });
    expect(result.current.busy).toBe(true);
    await act(async () => finish("done"));
    await expect(answer).resolves.toBe("done");
    expect(result.current.busy).toBe(false);
    expect(result.current.run).toBe(run);
  });

  it("turns a failure into its error text, cleared by the next run", async () => {
    const { result } = renderHook(() => useAction());
    let answer: unknown = "unset";
    await act(async () => {
      answer = await result.current.run(() => Promise.reject({ code: "c", message: "Nope" }));
    });
    expect(answer).toBeUndefined();
    expect(result.current.error).toBe("Nope");
    expect(result.current.busy).toBe(false);
    await act(async () => {
      await result.current.run(async () => null);
    });
    expect(result.current.error).toBeUndefined();
    act(() => result.current.setError("set by hand"));
    expect(result.current.error).toBe("set by hand");
  });
});

describe("ErrorMessage, Card and Toggle", () => {
  it("renders an alert only for a non-empty message", () => {
    const { container, rerender } = render(<ErrorMessage message="" />);
    expect(container.innerHTML).toBe("");
    rerender(<ErrorMessage message={undefined} />);
    expect(container.innerHTML).toBe("");
    rerender(<ErrorMessage message="Bad <b>thing</b>" />);
    const alert = screen.getByRole("alert");
    expect(alert.className).toBe("error");
    expect(alert.textContent).toBe("Bad <b>thing</b>");
    expect(alert.querySelector("b")).toBeNull();
  });

  it("gives a Card its heading only when titled", () => {
    const { container, rerender } = render(<Card title="">x</Card>);
    expect(container.querySelector("section.card h2")).toBeNull();
    rerender(<Card title="Profile">x</Card>);
    expect(container.querySelector("section.card h2")!.textContent).toBe("Profile");
  });

  it("keeps showing its owner's value until the owner changes it", async () => {
    const onChange = vi.fn();
    const { container } = render(<Toggle label="Invisible" hint="Hint" checked={false} onChange={onChange} />);
    const toggle = screen.getByRole("switch", { name: "Invisible" }) as HTMLInputElement;
    await userEvent.click(container.querySelector("label.toggle small")!);
    expect(onChange).toHaveBeenCalledWith(true);
    expect(toggle.checked).toBe(false);
    expect(container.querySelector(".toggle-text small")!.textContent).toBe("Hint");
  });

  it("shows no hint element without a hint", () => {
    const { container } = render(<Toggle label="L" checked onChange={() => {}} disabled />);
    expect(container.querySelector("small")).toBeNull();
    expect((screen.getByRole("switch") as HTMLInputElement).disabled).toBe(true);
  });
});

describe("ChipList", () => {
  function Owner({ initial, seen }: { initial: string[]; seen: string[][] }) {
    const [items, setItems] = useState(initial);
    return (
      <ChipList
        items={items}
        addLabel="Add an app"
        onChange={(next) => {
          seen.push(next);
          setItems(next);
        }}
      />
    );
  }

  it("adds trimmed new names on Enter and skips case-insensitive repeats", async () => {
    const seen: string[][] = [];
    render(<Owner initial={["Steam", "Discord"]} seen={seen} />);
    const input = screen.getByRole("textbox", { name: "Add an app" }) as HTMLInputElement;
    expect(input.placeholder).toBe("Add an app");
    await userEvent.type(input, "  steam  {Enter}");
    expect(input.value).toBe("");
    await userEvent.type(input, "   {Enter}");
    expect(seen).toEqual([]);
    await userEvent.type(input, "Slack{Enter}");
    expect(seen).toEqual([["Steam", "Discord", "Slack"]]);
    await userEvent.type(input, "ΣΊΣΥΦΟΣ{Enter}σίσυφος{Enter}");
    expect(seen).toHaveLength(2);
  });

  it("removes every entry equal to the chip, case-sensitively", async () => {
    const seen: string[][] = [];
    render(<Owner initial={["Steam", "Discord", "steam", "Discord"]} seen={seen} />);
    await userEvent.click(screen.getAllByRole("button", { name: "Remove Discord" })[0]);
    expect(seen).toEqual([["Steam", "steam"]]);
  });

  it("ignores Enter while an input method is composing", () => {
    const seen: string[][] = [];
    render(<Owner initial={[]} seen={seen} />);
    const input = screen.getByRole("textbox") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "日本" } });
    fireEvent.keyDown(input, { key: "Enter", isComposing: true });
    fireEvent.keyDown(input, { key: "Enter", keyCode: 229 });
    expect(seen).toEqual([]);
    expect(input.value).toBe("日本");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(seen).toEqual([["日本"]]);
  });

  it("never adds on leaving the field, and keeps an empty list element", async () => {
    const seen: string[][] = [];
    const { container } = render(<Owner initial={[]} seen={seen} />);
    await userEvent.type(screen.getByRole("textbox"), "Zoom");
    await userEvent.tab();
    expect(seen).toEqual([]);
    expect(container.querySelector(".chips-block > ul.chips")).not.toBeNull();
  });
});
