// The connection dialog's SSH section as a form, and the settings it sends.
// Jump hosts are typed as user@host:port, the way ProxyJump writes them.
import type { SshAuth, SshHopSettings, SshSettings } from "$lib/types";

export interface SshLoginForm {
  auth: SshAuth;
  key_file: string;
  password: string;
  passphrase: string;
}

export interface SshJumpForm extends SshLoginForm {
  spec: string; // user@host:port
}

export interface SshForm extends SshLoginForm {
  enabled: boolean;
  host: string;
  port: number | null;
  user: string;
  use_config: boolean;
  jumps: SshJumpForm[];
}

export const sshAuths: { value: SshAuth; label: string }[] = [
  { value: "password", label: "Password" },
  { value: "key", label: "Private key" },
  { value: "agent", label: "SSH agent" },
];

export function defaultSshForm(): SshForm {
  return {
    enabled: false, host: "", port: 22, user: "", auth: "password", key_file: "", password: "",
    passphrase: "", use_config: false, jumps: [],
  };
}

export function newJump(): SshJumpForm {
  return { spec: "", auth: "password", key_file: "", password: "", passphrase: "" };
}

// "[user@]host[:port]", IPv6 hosts in brackets; throws naming what is wrong.
export function parseJumpSpec(text: string): { user: string; host: string; port: number } {
  let rest = text.trim();
  if (rest.startsWith("ssh://")) rest = rest.slice(6);
  if (!rest) throw new Error("a jump host needs user@host:port");
  let user = "";
  const at = rest.lastIndexOf("@");
  if (at >= 0) {
    user = rest.slice(0, at);
    rest = rest.slice(at + 1);
    if (!user) throw new Error(`empty user name in "${text}"`);
  }
  let host = rest;
  let portText = "";
  if (rest.startsWith("[")) {
    const close = rest.indexOf("]");
    if (close < 0) throw new Error(`unclosed [ in "${text}"`);
    host = rest.slice(1, close);
    const after = rest.slice(close + 1);
    if (after && !after.startsWith(":")) throw new Error(`unexpected text after ] in "${text}"`);
    portText = after.slice(1);
    if (after && !portText) throw new Error(`empty port in "${text}"`);
  } else if (rest.includes(":")) {
    host = rest.slice(0, rest.indexOf(":"));
    portText = rest.slice(rest.indexOf(":") + 1);
    if (!portText) throw new Error(`empty port in "${text}"`);
  }
  if (!host || /[\s/@]/.test(host)) throw new Error(`bad host name in "${text}"`);
  let port = 0;
  if (portText) {
    port = Number(portText);
    if (!/^\d+$/.test(portText) || port < 1 || port > 65535) throw new Error(`bad port "${portText}" in "${text}"`);
  }
  return { user, host, port };
}

export function jumpSpecText(hop: SshHopSettings): string {
  const host = hop.host?.includes(":") ? `[${hop.host}]` : (hop.host ?? "");
  return `${hop.user ? `${hop.user}@` : ""}${host}${hop.port ? `:${hop.port}` : ""}`;
}

function login(l: SshLoginForm): Pick<SshHopSettings, "auth" | "key_file" | "password" | "passphrase"> {
  return {
    auth: l.auth,
    key_file: l.auth === "password" ? "" : l.key_file,
    password: l.auth === "password" ? l.password : "",
    passphrase: l.auth === "password" ? "" : l.passphrase,
  };
}

// The settings sent for the form; null when SSH was never filled in. Throws
// for a jump host that cannot be read.
export function sshSettingsOf(form: SshForm): SshSettings | null {
  if (!form.enabled && !form.host.trim()) return null;
  const port = typeof form.port === "number" && Number.isFinite(form.port) ? form.port : 0;
  return {
    enabled: form.enabled,
    host: form.host.trim(),
    port,
    user: form.user.trim(),
    ...login(form),
    use_config: form.use_config,
    jump_hosts: form.jumps.map((j, i) => {
      try {
        return { ...parseJumpSpec(j.spec), ...login(j) };
      } catch (e) {
        throw new Error(`jump host ${i + 1}: ${(e as Error).message}`);
      }
    }),
  };
}

// The form for stored settings: their secrets are never sent back, so the
// secret fields start blank (blank keeps the saved ones).
export function sshFormOf(settings: SshSettings | null | undefined): SshForm {
  if (!settings) return defaultSshForm();
  const loginOf = (h: SshHopSettings): SshLoginForm => ({
    auth: h.auth ?? "password", key_file: h.key_file ?? "", password: "", passphrase: "",
  });
  return {
    enabled: settings.enabled,
    host: settings.host ?? "",
    port: settings.port || (settings.use_config ? null : 22),
    user: settings.user ?? "",
    ...loginOf(settings),
    use_config: settings.use_config ?? false,
    jumps: (settings.jump_hosts ?? []).map((h) => ({ spec: jumpSpecText(h), ...loginOf(h) })),
  };
}
