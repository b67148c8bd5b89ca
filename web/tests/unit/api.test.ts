import { describe, expect, it } from "vitest";
import {
  createCompanyAndAdministrator,
  logIn,
  logOut,
  readCompany,
  readSession,
  readSetupStatus,
  registerInstallation,
  retryAfterSeconds,
  RequestFailure,
} from "../../src/api";
import { FakeServer, freshServerForEachTest, empty, json, refused, text } from "./fake_server";

let server: FakeServer;
freshServerForEachTest((fresh) => {
  server = fresh;
});

describe("requests", () => {
  const cases: {
    name: string;
    call: () => Promise<unknown>;
    route: string;
    headers: Record<string, string> | undefined;
    body: string | undefined;
  }[] = [
    {
      name: "read setup status",
      call: readSetupStatus,
      route: "GET /api/v1/setup/status",
      headers: undefined,
      body: undefined,
    },
    {
      name: "register installation has an empty body",
      call: registerInstallation,
      route: "POST /api/v1/setup/registration",
      headers: undefined,
      body: undefined,
    },
    {
      name: "create company: fields in order, settings always {}, values as typed",
      call: () => createCompanyAndAdministrator("  ООО «Ромашка» ", "Admin ", " "),
      route: "POST /api/v1/setup/administrator",
      headers: { "Content-Type": "application/json" },
      body: '{"company_name":"  ООО «Ромашка» ","company_settings":{},"username":"Admin ","password":" "}',
    },
    {
      name: "read session",
      call: readSession,
      route: "GET /api/v1/auth/session",
      headers: undefined,
      body: undefined,
    },
    {
      name: "log in: compact, username before password, quotes escaped",
      call: () => logIn("ADMIN", 'pa"ss\\word'),
      route: "POST /api/v1/auth/session",
      headers: { "Content-Type": "application/json" },
      body: '{"username":"ADMIN","password":"pa\\"ss\\\\word"}',
    },
    {
      name: "log out carries the token and nothing else",
      call: () => logOut("tok-123"),
      route: "DELETE /api/v1/auth/session",
      headers: { "X-CSRF-Token": "tok-123" },
      body: undefined,
    },
    {
      name: "read company",
      call: readCompany,
      route: "GET /api/v1/company",
      headers: undefined,
      body: undefined,
    },
  ];

  it.each(cases)("$name", async ({ call, route, headers, body }) => {
    server.on(route, empty(204));
    await call();
    expect(server.sent()).toEqual([route]);
    const sent = server.last(route);
    expect(sent.headers).toEqual(headers);
    expect(sent.body).toBe(body);
    expect(sent.credentials).toBe("same-origin");
    // No signal (no cancel or timeout), no cache or redirect overrides.
    const expectedKeys = ["credentials", "method"];
    if (headers !== undefined) expectedKeys.push("headers");
    if (body !== undefined) expectedKeys.push("body");
    expect(sent.initKeys).toEqual(expectedKeys.sort());
  });
});

describe("success is 200-299 only", () => {
  it.each([
    [200, true],
    [204, true],
    [299, true],
    [300, false],
    [304, false],
    [401, false],
    [500, false],
  ])("status %i counts as success: %s", async (status, ok) => {
    server.on("POST /api/v1/setup/registration", empty(status));
    server.on("GET /api/v1/auth/session", empty(status));
    expect(await registerInstallation()).toBe(ok);
    expect((await readSession()).ok).toBe(ok);
  });
});

describe("bodies", () => {
  it("status-only operations never read the body, even on success", async () => {
    server
      .on("POST /api/v1/setup/registration", text(200, "not json"))
      .on("POST /api/v1/setup/administrator", text(201, "not json"))
      .on("DELETE /api/v1/auth/session", text(200, "not json"));
    expect(await registerInstallation()).toBe(true);
    expect(await createCompanyAndAdministrator("a", "b", "c")).toBe(true);
    expect(await logOut("t")).toEqual({ ok: true, status: 200 });
    for (const r of server.requests) expect(r.response?.bodyUsed).toBe(false);
  });

  it("a record is read only when asked for, and parsed whatever the content type", async () => {
    server.on(
      "GET /api/v1/setup/status",
      json(200, { setup_complete: true, registration_state: "registered", extra: 1 }, "text/html"),
    );
    const answer = await readSetupStatus();
    expect(server.requests[0]?.response?.bodyUsed).toBe(false);
    expect(await answer.read()).toEqual({ setup_complete: true, registration_state: "registered" });
  });

  it("setup status: only a true flag is complete, a missing state is not registered", async () => {
    const bodies: [unknown, boolean, string | null][] = [
      [{}, false, null],
      [{ setup_complete: null, registration_state: null }, false, null],
      [{ setup_complete: "true", registration_state: "Registered" }, false, "Registered"],
      [{ setup_complete: 1 }, false, null],
      [null, false, null],
      [{ setup_complete: true, registration_state: "pending" }, true, "pending"],
    ];
    for (const [body, complete, state] of bodies) {
      server.on("GET /api/v1/setup/status", json(200, body));
      const status = await (await readSetupStatus()).read();
      expect(status, JSON.stringify(body)).toEqual({
        setup_complete: complete,
        registration_state: state,
      });
    }
  });

  it("session and company records take only the fields the client uses", async () => {
    server
      .on(
        "GET /api/v1/auth/session",
        json(200, { administrator: { username: "root", id: 7 }, csrf_token: "abc", x: 1 }),
        json(200, { administrator: { id: 7 }, csrf_token: 5 }),
      )
      .on(
        "GET /api/v1/company",
        json(200, { name: "Acme", settings: { a: [1] }, id: 3 }),
        json(200, [1]),
      );
    expect(await (await readSession()).read()).toEqual({
      administrator: { username: "root" },
      csrf_token: "abc",
    });
    expect(await (await readSession()).read()).toEqual({
      administrator: { username: "" },
      csrf_token: "",
    });
    expect(await (await readCompany()).read()).toEqual({ name: "Acme", settings: { a: [1] } });
    await expect((await readCompany()).read()).rejects.toMatchObject({ kind: "unreadable" });
  });

  it("a session record without an administrator object is not one", async () => {
    for (const body of [{ csrf_token: "t" }, { administrator: null }, { administrator: "root" }]) {
      server.on("GET /api/v1/auth/session", json(200, body));
      await expect((await readSession()).read(), JSON.stringify(body)).rejects.toMatchObject({
        kind: "unreadable",
      });
    }
  });

  it("a body that is not JSON fails as unreadable, the parser's error kept as the cause", async () => {
    server.on("GET /api/v1/company", text(200, "<html>oops</html>", "application/json"));
    const answer = await readCompany();
    const failure: unknown = await answer.read().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(RequestFailure);
    expect(failure).toMatchObject({ kind: "unreadable" });
    expect((failure as Error).cause).toBeInstanceOf(SyntaxError);
  });
});

describe("no answer at all", () => {
  it.each([
    ["read setup status", readSetupStatus, "GET /api/v1/setup/status"],
    ["register installation", registerInstallation, "POST /api/v1/setup/registration"],
    ["log out", () => logOut("t"), "DELETE /api/v1/auth/session"],
  ] as const)("%s fails as a network failure, once", async (_name, call, route) => {
    const refusal = refused("NetworkError when attempting to fetch resource.");
    server.on(route, refusal);
    const failure: unknown = await call().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(RequestFailure);
    expect(failure).toMatchObject({ kind: "network", cause: refusal.reject });
    // No retry of its own.
    expect(server.sent()).toEqual([route]);
  });
});

describe("Retry-After", () => {
  const now = Date.parse("2026-12-18T12:00:00Z");
  it.each([
    [null, null],
    ["0", 0],
    ["7", 7],
    [" 120 ", 120],
    ["Fri, 18 Dec 2026 12:00:30 GMT", 30],
    ["Fri, 18 Dec 2026 11:59:00 GMT", 0],
    ["-5", null],
    ["1.5", null],
    ["soon", null],
    ["", null],
  ])("%j gives %j seconds", (value, seconds) => {
    expect(retryAfterSeconds(value, now)).toBe(seconds);
  });

  // Rounded up: a user told one second less would be refused again.
  it("rounds a date that is part of a second away up", () => {
    expect(retryAfterSeconds("Fri, 18 Dec 2026 12:00:30 GMT", now + 400)).toBe(30);
  });

  it("is read from the answer to Log in", async () => {
    server.on("POST /api/v1/auth/session", empty(429, { "Retry-After": "3" }), empty(429));
    expect(await logIn("a", "b")).toMatchObject({ ok: false, status: 429, retryAfter: 3 });
    expect(await logIn("a", "b")).toMatchObject({ ok: false, status: 429, retryAfter: null });
  });
});
