// Subscription to the desktop program's events. Callers keep the returned promise and call the function
// it resolves to when their view goes away. Outside the desktop program nothing ever arrives.
export type EventHandler<T> = (event: { payload: T }) => void;

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<() => void> {
  const bridge = typeof window === 'undefined' ? undefined : window.__quorvane;
  if (!bridge) return Promise.resolve(() => {});
  return bridge.listen(event, (e) => handler({ payload: e.payload as T }));
}
