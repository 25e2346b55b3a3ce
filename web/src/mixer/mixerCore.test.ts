import { afterEach, describe, expect, it, vi } from 'vitest';
import { displayName, MixerCore, type AudioSession, type MixerView } from './mixerCore';

function session(name: string, volume: number, extra: Partial<AudioSession> = {}): AudioSession {
  return { name, process_ids: [100 + name.length], volume, muted: false, icon: null, ...extra };
}

// A fake native end: answers come from queues the test fills (a thrown string is a rejection), calls are
// recorded, and the clock is moved by hand.
function rig() {
  let clock = 10_000;
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const answers: Record<string, unknown[]> = { get_system_volume: [], list_audio_sessions: [] };
  const views: MixerView[] = [];
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args });
    const queue = answers[cmd];
    if (!queue) return null;
    const next = queue.length > 1 ? queue.shift() : queue[0];
    if (next instanceof Error) throw next.message;
    return next;
  });
  const core = new MixerCore(invoke, () => clock, (v) => views.push(v));
  return {
    core,
    calls,
    answers,
    views,
    advance: (ms: number) => (clock += ms),
    sent: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
  };
}

afterEach(() => vi.restoreAllMocks());

describe('displayName', () => {
  it.each([
    ['chrome.exe', 'chrome'],
    ['CHROME.EXE', 'CHROME'],
    ['Spotify.Exe', 'Spotify'],
    ['firefox', 'firefox'],
    ['my.exe.player', 'my.exe.player'],
    ['.exe', ''],
  ])('%s → %s', (name, shown) => expect(displayName(name)).toBe(shown));
});

describe('refresh', () => {
  it('rounds the master reading and takes the list as read', async () => {
    const r = rig();
    r.answers.get_system_volume = [42.6];
    r.answers.list_audio_sessions = [[session('paplay', 73.4)]];
    await r.core.refresh();
    expect(r.core.current()).toEqual({ master: 43, sessions: [session('paplay', 73.4)] });
    expect(r.calls.map((c) => c.cmd)).toEqual(['get_system_volume', 'list_audio_sessions']);
  });

  it.each([
    ['a failed master reading leaves the list unread and unchanged', 'get_system_volume', ['get_system_volume']],
    ['a failed list keeps the old list but takes the master', 'list_audio_sessions', ['get_system_volume', 'list_audio_sessions']],
  ])('%s', async (_title, failing, expectedCalls) => {
    const r = rig();
    r.answers.get_system_volume = [30];
    r.answers.list_audio_sessions = [[session('vlc', 10)]];
    await r.core.refresh();
    r.calls.length = 0;
    r.answers.get_system_volume = [60];
    r.answers.list_audio_sessions = [[]];
    r.answers[failing] = [new Error('sin servidor de sonido')];
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await r.core.refresh();
    expect(r.calls.map((c) => c.cmd)).toEqual(expectedCalls);
    expect(r.core.current().sessions).toEqual([session('vlc', 10)]);
    expect(r.core.current().master).toBe(failing === 'get_system_volume' ? 30 : 60);
    expect(log).toHaveBeenCalledWith('mezclador de sonido: fallo al refrescar', 'sin servidor de sonido');
    // The next period tries again.
    r.answers.get_system_volume = [61];
    r.answers.list_audio_sessions = [[]];
    await r.core.refresh();
    expect(r.core.current()).toEqual({ master: 61, sessions: [] });
  });

  it('never overlaps: a refresh started while one runs does nothing', async () => {
    const r = rig();
    let release: (v: unknown) => void = () => {};
    r.answers.get_system_volume = [new Promise((ok) => (release = ok))];
    r.answers.list_audio_sessions = [[]];
    const first = r.core.refresh();
    await r.core.refresh();
    expect(r.sent('get_system_volume')).toHaveLength(1);
    release(20);
    await first;
    expect(r.core.current().master).toBe(20);
    await r.core.refresh();
    expect(r.sent('get_system_volume')).toHaveLength(2);
  });

  it('answers after unmount change nothing', async () => {
    const r = rig();
    let release: (v: unknown) => void = () => {};
    r.answers.get_system_volume = [new Promise((ok) => (release = ok))];
    r.answers.list_audio_sessions = [[session('vlc', 10)]];
    const pending = r.core.refresh();
    r.core.unmount();
    release(90);
    await pending;
    expect(r.views).toEqual([]);
    expect(r.core.current()).toEqual({ master: 50, sessions: [] });
  });

  it('an application that stops playing disappears; its last sent level stays remembered', async () => {
    const r = rig();
    r.answers.get_system_volume = [50];
    r.answers.list_audio_sessions = [[session('vlc', 10)]];
    await r.core.refresh();
    r.core.moveSession(session('vlc', 10), 35);
    r.advance(1000);
    r.answers.list_audio_sessions = [[]];
    await r.core.refresh();
    expect(r.core.current().sessions).toEqual([]);
    r.answers.list_audio_sessions = [[session('vlc', 80)]];
    await r.core.refresh();
    r.core.moveSession(session('vlc', 80), 35);
    expect(r.sent('set_session_volume')).toHaveLength(1);
  });
});

describe('touch guard', () => {
  // While the user drags an application fader the card keeps the user's level; the first refresh more than
  // 900 ms after the last movement shows the value read.
  it.each([
    [0, 40],
    [899, 40],
    [900, 77],
    [1500, 77],
  ])('application fader, refresh %d ms after the move shows %d', async (after, shown) => {
    const r = rig();
    r.answers.get_system_volume = [50];
    r.answers.list_audio_sessions = [[session('vlc', 10), session('mpv', 5)]];
    await r.core.refresh();
    r.core.moveSession(session('vlc', 10), 40);
    r.advance(after);
    r.answers.list_audio_sessions = [[session('vlc', 77), session('mpv', 6)]];
    await r.core.refresh();
    expect(r.core.current().sessions.map((s) => [s.name, s.volume])).toEqual([
      ['vlc', shown],
      ['mpv', 6],
    ]);
  });

  it('applies to a list that arrives after the move, even from a refresh already running', async () => {
    const r = rig();
    r.answers.get_system_volume = [50];
    r.answers.list_audio_sessions = [[session('vlc', 10)]];
    await r.core.refresh();
    let release: (v: unknown) => void = () => {};
    r.answers.list_audio_sessions = [new Promise((ok) => (release = ok))];
    const running = r.core.refresh();
    await Promise.resolve();
    r.core.moveSession(session('vlc', 10), 64);
    release([session('vlc', 10)]);
    await running;
    expect(r.core.current().sessions[0].volume).toBe(64);
  });

  it.each([
    [0, false, 33],
    [899, false, 33],
    [900, true, 71],
  ])('master fader, refresh %d ms after the move: read %s, shows %d', async (after, read, shown) => {
    const r = rig();
    r.answers.get_system_volume = [20];
    r.answers.list_audio_sessions = [[]];
    await r.core.refresh();
    r.core.moveMaster(33);
    r.advance(after);
    r.calls.length = 0;
    r.answers.get_system_volume = [71];
    await r.core.refresh();
    expect(r.sent('get_system_volume').length > 0).toBe(read);
    expect(r.core.current().master).toBe(shown);
  });
});

describe('setting levels', () => {
  it('dragging the master from 40 to 45 sends one volume_set per distinct level, with the level alone', async () => {
    const r = rig();
    r.answers.get_system_volume = [40];
    r.answers.list_audio_sessions = [[]];
    await r.core.refresh();
    for (const level of [40, 41, 41, 43, 44, 44, 45]) r.core.moveMaster(level);
    expect(r.sent('run_action')).toEqual(
      [41, 43, 44, 45].map((level) => ({ actionType: 'volume_set', actionData: { level }, stateKey: null, buttonId: null })),
    );
    expect(r.core.current().master).toBe(45);
  });

  it('a master change back to the level just read sends nothing', async () => {
    const r = rig();
    r.answers.get_system_volume = [40];
    r.answers.list_audio_sessions = [[]];
    r.core.moveMaster(55);
    r.advance(1000);
    await r.core.refresh();
    r.core.moveMaster(40);
    expect(r.sent('run_action').map((a) => (a?.actionData as { level: number }).level)).toEqual([55]);
  });

  it('application levels are sent with the process ids, once per distinct level, and follow sends only', async () => {
    const r = rig();
    const vlc = session('vlc', 30, { process_ids: [7, 9] });
    r.answers.get_system_volume = [50];
    r.answers.list_audio_sessions = [[vlc]];
    await r.core.refresh();
    // Reading 30 does not count as sent: moving to 30 sends it.
    for (const level of [30, 30, 31, 31, 29]) r.core.moveSession(vlc, level);
    expect(r.sent('set_session_volume')).toEqual([
      { processIds: [7, 9], level: 30 },
      { processIds: [7, 9], level: 31 },
      { processIds: [7, 9], level: 29 },
    ]);
    expect(r.core.current().sessions[0].volume).toBe(29);
  });

  it.each([
    ['run_action', 'volume_set falló:', (core: MixerCore) => core.moveMaster(12)],
    ['set_session_volume', 'set_session_volume falló:', (core: MixerCore) => core.moveSession(session('vlc', 1), 12)],
  ])('a rejected %s is logged and the fader stays where the user left it', async (cmd, line, move) => {
    const r = rig();
    r.answers.list_audio_sessions = [[session('vlc', 1)]];
    r.answers.get_system_volume = [1];
    await r.core.refresh();
    r.answers[cmd] = [new Error('denegado')];
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    move(r.core);
    await new Promise((ok) => setTimeout(ok, 0));
    expect(log).toHaveBeenCalledWith(line, 'denegado');
    const view = r.core.current();
    expect(cmd === 'run_action' ? view.master : view.sessions[0].volume).toBe(12);
  });
});
