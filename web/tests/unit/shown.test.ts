// Which screens the root view draws: the current one and the one it replaced.
import { describe, expect, it } from "vitest";
import { FIRST_SHOWN, nextShown, type Shown, type ShownEvent } from "../../src/view_state";

const session = { administrator: { username: "admin" }, csrfToken: "t" } as never;
const company = { name: "Romashka", settings: {} } as never;
const atLogin: Shown = {
  view: { screen: "login" },
  serial: 3,
  replaced: { view: { screen: "setup" }, serial: 2 },
};
const atCompany: Shown = {
  view: { screen: "company", session, company, error: "" },
  serial: 4,
  replaced: { view: { screen: "login" }, serial: 3 },
};

describe("nextShown", () => {
  const cases: [string, Shown, ShownEvent, Shown][] = [
    [
      "a change of screen keeps the screen left as the replaced one, under a new serial",
      atLogin,
      { type: "signed in", session, company },
      {
        view: { screen: "company", session, company, error: "" },
        serial: 4,
        replaced: { view: { screen: "login" }, serial: 3 },
      },
    ],
    [
      "the first screen replaces the loading screen",
      FIRST_SHOWN,
      { type: "setup needed" },
      {
        view: { screen: "setup" },
        serial: 1,
        replaced: { view: { screen: "loading" }, serial: 0 },
      },
    ],
    [
      "a change within the screen keeps its serial and the replaced one",
      atCompany,
      { type: "logout failed", session, message: "x" },
      { ...atCompany, view: { screen: "company", session, company, error: "x" } },
    ],
    [
      "moving on from the current screen lets the replaced one go",
      atLogin,
      { type: "moved on", serial: 3 },
      { ...atLogin, replaced: null },
    ],
  ];
  it.each(cases)("%s", (_name, before, event, after) => {
    expect(nextShown(before, event)).toEqual(after);
  });

  it("an event that fits no screen changes nothing, not even the object", () => {
    expect(nextShown(atLogin, { type: "setup complete" })).toBe(atLogin);
    const settled = { ...atLogin, replaced: null };
    expect(nextShown(settled, { type: "moved on", serial: 3 })).toBe(settled);
    // The replaced screen losing the focus as it turns inert keeps it.
    expect(nextShown(atLogin, { type: "moved on", serial: 2 })).toBe(atLogin);
  });
});
