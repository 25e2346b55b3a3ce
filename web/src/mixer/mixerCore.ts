// The sound mixer's state and rules, apart from drawing: periodic readings of the master volume and of the
// applications playing sound, and the levels the user sets. A fader the user has just moved is kept out of
// readings for a short while, so a reading that was already on its way never pulls it back under the hand.

export interface AudioSession {
  name: string;
  process_ids: number[];
  volume: number;
  muted: boolean;
  icon: string | null;
}

export interface MixerView {
  master: number;
  sessions: AudioSession[];
}

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export const REFRESH_PERIOD_MS = 1200;
export const TOUCH_GUARD_MS = 900;
export const MASTER_KEY = '__master__';
export const INITIAL_MASTER = 50;

// Process names of the other platform's executables carry an ending the user never needs to read.
export function displayName(name: string): string {
  return name.replace(/\.exe$/i, '');
}

export class MixerCore {
  private view: MixerView = { master: INITIAL_MASTER, sessions: [] };
  private readonly touched = new Map<string, number>();
  private lastMaster: number | null = null;
  private readonly lastSent = new Map<string, number>();
  private refreshing = false;
  private mounted = true;

  constructor(
    private readonly invoke: Invoke,
    private readonly now: () => number,
    private readonly onChange: (view: MixerView) => void,
  ) {}

  current(): MixerView {
    return this.view;
  }

  // Later answers change nothing.
  unmount(): void {
    this.mounted = false;
  }

  private touchedRecently(key: string): boolean {
    const at = this.touched.get(key);
    return at !== undefined && this.now() - at < TOUCH_GUARD_MS;
  }

  private publish(view: MixerView): void {
    this.view = view;
    this.onChange(view);
  }

  async refresh(): Promise<void> {
    if (this.refreshing) return;
    this.refreshing = true;
    try {
      if (!this.touchedRecently(MASTER_KEY)) {
        const level = Math.round(Number(await this.invoke('get_system_volume')));
        if (this.mounted) {
          this.lastMaster = level;
          this.publish({ ...this.view, master: level });
        }
      }
      const listed = (await this.invoke('list_audio_sessions')) as AudioSession[];
      if (!this.mounted) return;
      const shown = this.view.sessions;
      const sessions = listed.map((entry) => {
        if (!this.touchedRecently(entry.name)) return entry;
        return shown.find((s) => s.name === entry.name) ?? entry;
      });
      this.publish({ ...this.view, sessions });
    } catch (error) {
      console.error('mezclador de sonido: fallo al refrescar', error);
    } finally {
      this.refreshing = false;
    }
  }

  moveMaster(level: number): void {
    this.touched.set(MASTER_KEY, this.now());
    this.publish({ ...this.view, master: level });
    if (level === this.lastMaster) return;
    this.lastMaster = level;
    this.invoke('run_action', { actionType: 'volume_set', actionData: { level }, stateKey: null, buttonId: null }).catch(
      (error: unknown) => console.error('volume_set falló:', error),
    );
  }

  moveSession(entry: AudioSession, level: number): void {
    this.touched.set(entry.name, this.now());
    this.publish({
      ...this.view,
      sessions: this.view.sessions.map((s) => (s.name === entry.name ? { ...s, volume: level } : s)),
    });
    if (this.lastSent.get(entry.name) === level) return;
    this.lastSent.set(entry.name, level);
    this.invoke('set_session_volume', { processIds: entry.process_ids, level }).catch((error: unknown) =>
      console.error('set_session_volume falló:', error),
    );
  }
}
