// A stand-in for the host's runtime in Vitest/jsdom tests: records every call, answers from the
// handlers it is given, and delivers events to the page's listeners as the host would.
import type { HostRuntime, InvokeArgs, InvokeOptions } from './core';

export type CommandHandler = (args: unknown, options?: unknown) => unknown | Promise<unknown>;

export interface BridgeCall {
  cmd: string;
  args: unknown;
  options: unknown;
}

export interface BridgeDouble {
  /** Every invoke in order, the event channel's own calls included. */
  readonly calls: BridgeCall[];
  /** The calls of one command. */
  callsOf(cmd: string): BridgeCall[];
  handle(cmd: string, fn: CommandHandler): void;
  /** Delivers an event to every current subscription of that name; payload null when none. */
  emitFromHost(event: string, payload?: unknown): void;
  /** The number of current subscriptions of that event name. */
  listenerCount(event: string): number;
  uninstall(): void;
}

interface Subscription {
  event: string;
  handler: number;
}

export function installBridgeDouble(handlers: Record<string, CommandHandler> = {}): BridgeDouble {
  const previous = window.__KESTROLIN__;
  const calls: BridgeCall[] = [];
  const table = new Map<string, CommandHandler>();
  const callbacks = new Map<number, { fn: (payload: unknown) => void; once: boolean }>();
  const subscriptions = new Map<number, Subscription>();
  let nextCallback = 1;
  let nextEventId = 1;

  function deliver(event: string, payload: unknown): void {
    for (const [id, sub] of [...subscriptions]) {
      if (sub.event === event) runtime.runCallback(sub.handler, { event, id, payload });
    }
  }

  table.set('plugin:event|listen', (args) => {
    const { event, handler } = args as { event: string; handler: number };
    const id = nextEventId++;
    subscriptions.set(id, { event, handler });
    return id;
  });
  table.set('plugin:event|unlisten', (args) => {
    subscriptions.delete((args as { eventId: number }).eventId);
    return null;
  });
  table.set('plugin:event|emit', (args) => {
    const { event, payload } = args as { event: string; payload?: unknown };
    deliver(event, payload ?? null);
    return null;
  });
  for (const [cmd, fn] of Object.entries(handlers)) table.set(cmd, fn);

  const runtime: HostRuntime = {
    label: 'main',
    webviewLabel: 'main',
    async invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions) {
      calls.push({ cmd, args, options });
      const fn = table.get(cmd);
      if (!fn) throw `command ${cmd} not found`;
      const result = await fn(args, options);
      return result === undefined ? null : result;
    },
    registerCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, payload) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(payload);
    },
  };
  window.__KESTROLIN__ = runtime;

  return {
    calls,
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd),
    handle: (cmd, fn) => void table.set(cmd, fn),
    emitFromHost: (event, payload) => deliver(event, payload ?? null),
    listenerCount: (event) => [...subscriptions.values()].filter((s) => s.event === event).length,
    uninstall() {
      if (window.__KESTROLIN__ === runtime) {
        if (previous) window.__KESTROLIN__ = previous;
        else delete window.__KESTROLIN__;
      }
    },
  };
}

/** What the file service does with a write's `expect` option: throws as the host does unless
 *  `held` (the file's bytes; undefined when it is not there) is what the write expects. */
export async function checkWriteExpectation(
  options: unknown,
  path: string,
  held: Uint8Array | undefined,
): Promise<void> {
  const headers = (options as { headers?: Record<string, string> } | undefined)?.headers ?? {};
  const expect = JSON.parse(headers.options ?? '{}').expect as
    { size: number; sha256: string } | undefined;
  if (!expect) return;
  if (!held) throw `failed to read ${path}: No such file or directory (os error 2)`;
  const digest = new Uint8Array(
    await crypto.subtle.digest('SHA-256', held as Uint8Array<ArrayBuffer>),
  );
  const sha256 = [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
  if (held.length !== expect.size || sha256 !== expect.sha256) {
    throw `${path} holds other bytes than the write expects`;
  }
}
