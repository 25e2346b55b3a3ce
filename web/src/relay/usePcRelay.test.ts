import type { SupabaseClient } from '@supabase/supabase-js';
import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { resolveRelayButton } from './resolveRelayButton';
import type { DeckButton, DeckPage } from '../deck/deckTypes';
import { PressLedger } from './pressLedger';
import { answerPcMessage, usePcRelay, type ListenStateChanged, type RelayButton, type RunAction } from './usePcRelay';

const STORED: Record<string, RelayButton> = {
  app: { action_type: 'open_app', action_data: { path: '/usr/bin/gimp' }, state_key: 'gimp' },
  vol: { action_type: 'volume_set', action_data: { level: 20, device: 'default' }, state_key: 'vol' },
  none: { action_type: 'none', action_data: {}, state_key: 'none' },
};

async function answer(payload: unknown, runAction: RunAction = () => Promise.resolve(null)) {
  const calls: Parameters<RunAction>[0][] = [];
  const run: RunAction = (args) => {
    calls.push(args);
    return runAction(args);
  };
  const result = await answerPcMessage(payload, async (id) => STORED[id] ?? null, run, () => ({ gimp: 'running' }));
  return { result, calls };
}

describe('answerPcMessage', () => {
  it.each([
    {
      name: 'a press runs the stored action',
      payload: { type: 'execute_action', button_id: 'app' },
      result: { type: 'action_result', button_id: 'app', ok: true, error: null },
      calls: [{ actionType: 'open_app', actionData: { path: '/usr/bin/gimp' }, stateKey: 'gimp', buttonId: 'app' }],
    },
    {
      name: 'an action named in the message is ignored',
      payload: { type: 'execute_action', button_id: 'app', action_type: 'run_script', action_data: { script: 'x' } },
      result: { type: 'action_result', button_id: 'app', ok: true, error: null },
      calls: [{ actionType: 'open_app', actionData: { path: '/usr/bin/gimp' }, stateKey: 'gimp', buttonId: 'app' }],
    },
    {
      name: 'a volume replaces only the level',
      payload: { type: 'set_volume', button_id: 'vol', level: 150.4 },
      result: { type: 'action_result', button_id: 'vol', ok: true, error: null },
      calls: [{ actionType: 'volume_set', actionData: { level: 100, device: 'default' }, stateKey: 'vol', buttonId: 'vol' }],
    },
    {
      name: 'a volume for another kind of button runs nothing',
      payload: { type: 'set_volume', button_id: 'app', level: 5 },
      result: { type: 'action_result', button_id: 'app', ok: false, error: 'ese botón no es de volumen' },
      calls: [],
    },
    {
      name: 'an unknown button runs nothing',
      payload: { type: 'execute_action', button_id: 'gone' },
      result: { type: 'action_result', button_id: 'gone', ok: false, error: 'botón no encontrado' },
      calls: [],
    },
    { name: 'an empty id gets no answer', payload: { type: 'execute_action', button_id: '' }, result: undefined, calls: [] },
    { name: 'a phone answer gets no answer', payload: { type: 'action_result', button_id: 'app', ok: true }, result: undefined, calls: [] },
    {
      name: 'a state request gets the map',
      payload: { type: 'request_states' },
      result: { type: 'states', states: { gimp: 'running' } },
      calls: [],
    },
  ])('$name', async ({ payload, result, calls }) => {
    const got = await answer(payload);
    expect(got.result).toStrictEqual(result);
    expect(got.calls).toStrictEqual(calls);
  });

  it.each([
    { name: 'an error text', rejection: 'No se pudo abrir', error: 'No se pudo abrir' },
    { name: 'an error object', rejection: new Error('falló'), error: 'falló' },
  ])('a failed action answers with $name', async ({ rejection, error }) => {
    const got = await answer({ type: 'execute_action', button_id: 'none' }, () => Promise.reject(rejection));
    expect(got.result).toStrictEqual({ type: 'action_result', button_id: 'none', ok: false, error });
  });
});

describe('a press that arrives more than once', () => {
  // The same tap reaching the PC end again: a handler bound twice, a message sent again after a reconnection.
  it('runs once per press id and is answered once; presses without an id run each time', async () => {
    const presses = new PressLedger();
    const runs: string[] = [];
    const run: RunAction = async ({ buttonId }) => void runs.push(buttonId);
    const send = (payload: unknown) => answerPcMessage(payload, async (id) => STORED[id] ?? null, run, () => ({}), presses);
    const answers = [];
    for (const payload of [
      { type: 'execute_action', button_id: 'app', press_id: 'p1' },
      { type: 'execute_action', button_id: 'app', press_id: 'p1' },
      { type: 'execute_action', button_id: 'none', press_id: 'p2' },
      { type: 'execute_action', button_id: 'app', press_id: 'p1' },
      { type: 'execute_action', button_id: 'app' },
      { type: 'execute_action', button_id: 'app' },
    ]) {
      answers.push(await send(payload));
    }
    expect(runs).toStrictEqual(['app', 'none', 'app', 'app']);
    expect(answers.map((a) => (a === undefined ? 'none' : 'answer'))).toStrictEqual(['answer', 'none', 'answer', 'none', 'answer', 'answer']);
  });

  it('copies arriving together run once: the id is taken before the button is looked up', async () => {
    const presses = new PressLedger();
    let runs = 0;
    const slowLookup = () => new Promise<RelayButton>((ok) => setTimeout(() => ok(STORED.app), 5));
    const payload = { type: 'execute_action', button_id: 'app', press_id: 'p1' };
    await Promise.all([1, 2, 3].map(() => answerPcMessage(payload, slowLookup, async () => void runs++, () => ({}), presses)));
    expect(runs).toBe(1);
  });

  it('forgets the oldest ids past its bound', () => {
    const presses = new PressLedger(2);
    expect(['a', 'b', 'c'].map((id) => presses.first(id))).toStrictEqual([true, true, true]);
    expect(['c', 'b', 'a'].map((id) => presses.first(id))).toStrictEqual([false, false, true]);
  });
});

describe('run states from the hub', () => {
  // The hub publishes some states again without a change; each repeat used to redraw the deck and reach
  // every phone, several times a minute with nothing happening.
  it('passes each change on once; a repeat neither redraws nor reaches the phones', async () => {
    const sent: unknown[] = [];
    const channel = {
      on: () => channel,
      subscribe: (report: (status: string) => void) => (report('SUBSCRIBED'), channel),
      track: async () => 'ok',
      send: async (message: { payload: unknown }) => (sent.push(message.payload), 'ok'),
      teardown: () => {},
      // Not joined over a socket: messages go through `send`.
      joinPush: { ref: null },
    };
    const client = { realtime: { setAuth: async () => {}, isConnected: () => false, channels: [] }, channel: () => channel } as unknown as SupabaseClient;
    let emit: Parameters<ListenStateChanged>[0] = () => {};
    const listenStateChanged: ListenStateChanged = async (handler) => ((emit = handler), () => {});
    let renders = 0;
    const signIn = { userId: 'u', accessToken: 't' };
    const view = renderHook(() => {
      renders++;
      return usePcRelay(signIn, async () => null, { client, runAction: async () => null, listenStateChanged });
    });
    await waitFor(() => expect(view.result.current.status).toBe('connected'));

    const rendersAt = [renders];
    for (const value of ['running', 'running', 'off', 'off']) {
      act(() => emit({ payload: { key: 'discord_mute', value } }));
      rendersAt.push(renders);
    }
    expect(rendersAt.slice(1).map((n, i) => n - rendersAt[i])).toStrictEqual([1, 0, 1, 0]);
    expect(view.result.current.states).toStrictEqual({ discord_mute: 'off' });
    expect(sent).toStrictEqual([
      { type: 'state_changed', key: 'discord_mute', value: 'running' },
      { type: 'state_changed', key: 'discord_mute', value: 'off' },
    ]);
    view.unmount();
  });
});

function button(id: string, action_type: string, state_key: string | null = null): DeckButton {
  return {
    id,
    page_id: 'p',
    label: id,
    emoji: '',
    color: '#1e293b',
    action_type,
    action_data: { url: 'https://example.invalid' },
    position: 0,
    image_path: null,
    image_mode: 'cover',
    state_key,
  };
}

const PAGES: DeckPage[] = [
  { id: 'p', deck_id: 'd', name: 'P', cols: 3, rows: 3, is_folder_page: false, buttons: [button('folder', 'folder'), button('url', 'open_url')] },
  { id: 'f', deck_id: 'd', name: 'F', cols: 3, rows: 3, is_folder_page: true, buttons: [button('app', 'open_app', 'gimp')] },
];

// A stand-in of the table read that records the filters it was given.
function tableClient(answer: { data: unknown; error: { message: string } | null }) {
  const filters: [string, unknown][] = [];
  const query = {
    select: () => query,
    eq: (column: string, value: unknown) => (filters.push([column, value]), query),
    limit: () => query,
    maybeSingle: () => Promise.resolve(answer),
  };
  const client = { from: (table: string) => (filters.push(['table', table]), query) } as unknown as SupabaseClient;
  return { client, filters };
}

describe('resolveRelayButton', () => {
  it.each([
    { name: 'a button of a loaded page', id: 'url', found: { action_type: 'open_url', action_data: { url: 'https://example.invalid' }, state_key: 'url' }, marked: ['url'] },
    { name: 'a button of a loaded folder page', id: 'app', found: { action_type: 'open_app', action_data: { url: 'https://example.invalid' }, state_key: 'gimp' }, marked: ['app'] },
    { name: 'a loaded folder button', id: 'folder', found: null, marked: [] },
  ])('$name', async ({ id, found, marked }) => {
    const { client, filters } = tableClient({ data: null, error: null });
    const markRelayed = vi.fn();
    expect(await resolveRelayButton(id, { client, userId: 'u', pages: PAGES, markRelayed })).toStrictEqual(found);
    expect(markRelayed.mock.calls.map((c) => c[0])).toStrictEqual(marked);
    expect(filters).toStrictEqual([]);
  });

  it.each([
    {
      name: 'a stored row of another profile',
      row: { action_type: 'media', action_data: { key: 'play' }, state_key: null },
      found: { action_type: 'media', action_data: { key: 'play' }, state_key: 'elsewhere' },
    },
    { name: 'a row without data', row: { action_type: 'none', action_data: null, state_key: 'k' }, found: { action_type: 'none', action_data: {}, state_key: 'k' } },
    { name: 'a stored folder', row: { action_type: 'folder', action_data: {}, state_key: null }, found: null },
    { name: 'no row', row: null, found: null },
  ])('$name', async ({ row, found }) => {
    const { client, filters } = tableClient({ data: row, error: null });
    const markRelayed = vi.fn();
    expect(await resolveRelayButton('elsewhere', { client, userId: 'u', pages: PAGES, markRelayed })).toStrictEqual(found);
    expect(filters).toStrictEqual([
      ['table', 'buttons'],
      ['id', 'elsewhere'],
      ['user_id', 'u'],
    ]);
    expect(markRelayed).toHaveBeenCalledTimes(found ? 1 : 0);
  });

  it('logs a failed read and finds nothing', async () => {
    const { client } = tableClient({ data: null, error: { message: 'sin red' } });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await resolveRelayButton('x', { client, userId: 'u', pages: [], markRelayed: vi.fn() })).toBeNull();
    expect(log).toHaveBeenCalledWith('No se pudo resolver el botón del relay:', 'sin red');
    log.mockRestore();
  });
});
