// An SSH host key that the backend does not know stops a connect with a
// message naming the host, the key's type and its fingerprint. The user is
// asked; "Trust and connect" has the backend remember the key it saw (it
// takes no key from here) and the action runs again, once for each hop
// of a chain that is new.
import * as bridge from "$lib/bridge";
import { confirm } from "$lib/stores/dialogs.svelte";

const unknownKey = /SSH host key for (\S+) is not known: (\S+) key fingerprint (SHA256:\S+)/;

export interface UnknownHostKey {
  host: string;
  type: string;
  fingerprint: string;
}

export function unknownHostKeyIn(message: string): UnknownHostKey | null {
  const m = unknownKey.exec(message);
  return m ? { host: m[1], type: m[2], fingerprint: m[3] } : null;
}

// Runs `action`; while it fails on an unknown host key that the user
// trusts, remembers the key and runs it again. Any other failure (and a
// declined key) is thrown as it came.
export async function withHostKeyTrust<T>(action: () => Promise<T>): Promise<T> {
  const trusted = new Set<string>();
  for (;;) {
    try {
      return await action();
    } catch (e) {
      const key = unknownHostKeyIn(bridge.errorText(e));
      // The same key asked twice means remembering it did not help.
      if (!key || trusted.has(`${key.host} ${key.fingerprint}`)) throw e;
      const yes = await confirm({
        title: "Unknown SSH host key",
        description:
          `The authenticity of ${key.host} cannot be established. Its ${key.type} key fingerprint is ` +
          `${key.fingerprint}. Compare it with the fingerprint the server's administrator gives you: ` +
          "once trusted, it is remembered and checked at every connection.",
        confirmLabel: "Trust and connect",
        cancelLabel: "Cancel",
      });
      if (!yes) throw e;
      await bridge.TrustSshHostKey(key.host, key.fingerprint);
      trusted.add(`${key.host} ${key.fingerprint}`);
    }
  }
}
