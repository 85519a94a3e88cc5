import { describe, expect, it, vi } from "vitest";
import { freshApp, settle } from "$lib/stores/test-helpers";
import { defaultSshForm, newJump, parseJumpSpec, sshFormOf, sshSettingsOf, type SshForm } from "./ssh-form";

vi.setConfig({ testTimeout: 30_000 });

describe("jump host specs", () => {
  it.each([
    ["deploy@bastion:2222", { user: "deploy", host: "bastion", port: 2222 }],
    ["bastion", { user: "", host: "bastion", port: 0 }],
    ["ssh://u@[::1]:23", { user: "u", host: "::1", port: 23 }],
    ["a@b@c", { user: "a@b", host: "c", port: 0 }],
  ])("%s", (text, want) => expect(parseJumpSpec(text)).toEqual(want));

  it.each(["", "@host", "host:", "host:0", "host:70000", "host:22x", "[::1", "a b", "u@"])(
    "refuses %j",
    (text) => expect(() => parseJumpSpec(text)).toThrow(),
  );
});

describe("the SSH settings a form sends", () => {
  const form = (change: Partial<SshForm>): SshForm => ({ ...defaultSshForm(), enabled: true, host: "h", ...change });

  it("a form never filled in sends nothing; a filled one that is off keeps its settings", () => {
    expect(sshSettingsOf(defaultSshForm())).toBeNull();
    expect(sshSettingsOf(form({ enabled: false }))).toMatchObject({ enabled: false, host: "h" });
  });

  it("each hop sends only its own method's secret, jump hosts in order", () => {
    const sent = sshSettingsOf(
      form({
        auth: "key", key_file: "~/.ssh/id", passphrase: "pp", password: "left over",
        jumps: [
          { ...newJump(), spec: "a@j1:2200", password: "pw" },
          { ...newJump(), spec: "j2", auth: "agent", password: "not sent" },
        ],
      }),
    );
    expect(sent).toMatchObject({ auth: "key", key_file: "~/.ssh/id", passphrase: "pp", password: "" });
    expect(sent?.jump_hosts).toEqual([
      { user: "a", host: "j1", port: 2200, auth: "password", key_file: "", password: "pw", passphrase: "" },
      { user: "", host: "j2", port: 0, auth: "agent", key_file: "", password: "", passphrase: "" },
    ]);
  });

  it("a jump host that cannot be read is named", () => {
    expect(() => sshSettingsOf(form({ jumps: [newJump(), { ...newJump(), spec: "x:y" }] }))).toThrow(
      /^jump host 1: /,
    );
  });

  it("stored settings come back as the form, secrets blank", () => {
    const stored = sshSettingsOf(
      form({ port: 2222, user: "ops", use_config: true, jumps: [{ ...newJump(), spec: "u@[::1]:23" }] }),
    )!;
    const back = sshFormOf({ ...stored, password: undefined });
    expect(back).toMatchObject({ enabled: true, host: "h", port: 2222, user: "ops", use_config: true, password: "" });
    expect(back.jumps.map((j) => j.spec)).toEqual(["u@[::1]:23"]);
    expect(sshFormOf(null)).toEqual(defaultSshForm());
  });
});

describe("an unknown SSH host key", () => {
  const unknown = (port: number, fp: string) =>
    new Error(`SSH host key for 127.0.0.1:${port} is not known: ED25519 key fingerprint SHA256:${fp}`);

  it("is asked about once per hop; trusting has the backend remember it and runs the action again", async () => {
    const app = await freshApp({ TrustSshHostKey: () => null });
    const { withHostKeyTrust } = await import("$lib/stores/sshHostKeys");
    const answers = [unknown(2222, "aaa"), unknown(2223, "bbb")];
    let runs = 0;
    const done = withHostKeyTrust(async () => {
      runs++;
      const next = answers.shift();
      if (next) throw next;
      return "connected";
    });
    for (const want of ["SHA256:aaa", "SHA256:bbb"]) {
      await settle();
      const [asked] = app.dialogs.dialogs.stack;
      expect(asked.props).toMatchObject({ title: "Unknown SSH host key", confirmLabel: "Trust and connect" });
      expect(String(asked.props.description)).toContain(want);
      (asked.props.close as (r: boolean) => void)(true);
    }
    await expect(done).resolves.toBe("connected");
    expect(runs).toBe(3);
    expect(app.callsOf("TrustSshHostKey")).toEqual([
      ["127.0.0.1:2222", "SHA256:aaa"],
      ["127.0.0.1:2223", "SHA256:bbb"],
    ]);
  });

  it("Cancel keeps the failure and trusts nothing; other failures pass through untouched", async () => {
    const app = await freshApp({ TrustSshHostKey: () => null });
    const { withHostKeyTrust } = await import("$lib/stores/sshHostKeys");
    const declined = withHostKeyTrust(async () => {
      throw unknown(2222, "aaa");
    });
    await settle();
    (app.dialogs.dialogs.stack[0].props.close as (r: boolean) => void)(false);
    await expect(declined).rejects.toThrow(/is not known/);
    await expect(
      withHostKeyTrust(async () => {
        throw new Error("SSH host key for bastion has changed: someone may be intercepting the connection");
      }),
    ).rejects.toThrow(/has changed/);
    expect(app.dialogs.dialogs.stack).toEqual([]);
    expect(app.callsOf("TrustSshHostKey")).toEqual([]);
  });
});
