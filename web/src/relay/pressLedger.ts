// The presses a PC end has run, by id, so that a press that reaches it twice (a channel handler bound twice,
// a message sent again after a reconnection) runs once. Bounded: past `max` ids the oldest are forgotten;
// a copy arrives within seconds of its original, long before a thousand other presses.
export const PRESS_LEDGER_MAX = 1000;

export class PressLedger {
  private readonly seen = new Set<string>();

  constructor(private readonly max = PRESS_LEDGER_MAX) {}

  // True the first time an id is offered, false every time after.
  first(id: string): boolean {
    if (this.seen.has(id)) return false;
    this.seen.add(id);
    if (this.seen.size > this.max) {
      const oldest = this.seen.values().next().value;
      if (oldest !== undefined) this.seen.delete(oldest);
    }
    return true;
  }
}
