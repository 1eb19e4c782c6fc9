// The page side of the command channel: every host call goes through `invoke`, which hands it to
// the runtime that the host injects into every page as `window.__KESTROLIN__`.

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;

export interface InvokeOptions {
  headers?: Record<string, string>;
  /** Gets each piece of a text answer that comes in pieces (git's diff), awaited; the call then
   *  resolves with null instead of the pieces joined, a copy of all of them. */
  onPiece?: (piece: string) => void | Promise<void>;
}

/** The host's runtime script (see docs/channel.md). */
export interface HostRuntime {
  label: string;
  webviewLabel: string;
  invoke(name: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  registerCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, payload: unknown): void;
}

declare global {
  interface Window {
    __KESTROLIN__?: HostRuntime;
    /** The process's arguments, given by the host as the page starts. */
    __KESTROLIN_LAUNCH_ARGS__?: unknown;
    /** git's text of the launch pair, given by the host as the page starts when git had
     *  already ended: { leftPath, rightPath, ignoreWhitespace, text }. */
    __KESTROLIN_LAUNCH_DIFF__?: unknown;
  }
}

const MISSING_RUNTIME = 'the Kestrolin host is not available';

export function hostRuntime(): HostRuntime {
  const runtime = typeof window === 'undefined' ? undefined : window.__KESTROLIN__;
  if (!runtime) throw MISSING_RUNTIME;
  return runtime;
}

/** A rejection's text: the host rejects with a JSON string, which is passed on as it is. */
function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

/** Calls a host command. Resolves with its JSON result (an `ArrayBuffer` for a byte answer);
 *  rejects with the host's error text as a string. */
export async function invoke<T>(
  cmd: string,
  args?: InvokeArgs,
  options?: InvokeOptions,
): Promise<T> {
  try {
    return (await hostRuntime().invoke(cmd, args ?? {}, options)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

/** The label of the window that shows this page, as the host gives it. */
export function windowLabel(): string {
  const runtime = typeof window === 'undefined' ? undefined : window.__KESTROLIN__;
  return runtime?.label ?? 'main';
}
