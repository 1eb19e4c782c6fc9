import { hostRuntime, invoke } from './core';

export type UnlistenFn = () => void;

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

/** Subscribes `handler` to every event of that name, from the host or from any page. Resolves
 *  once the host has the subscription; the returned function ends it. */
export async function listen<T>(
  event: string,
  handler: (e: HostEvent<T>) => void,
): Promise<UnlistenFn> {
  const runtime = hostRuntime();
  const handlerId = runtime.registerCallback((e) => handler(e as HostEvent<T>), false);
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: handlerId,
    });
  } catch (err) {
    runtime.unregisterCallback(handlerId);
    throw err;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    runtime.unregisterCallback(handlerId);
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

/** Sends an event to every subscriber in every window, this page's own included. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', payload === undefined ? { event } : { event, payload });
}
