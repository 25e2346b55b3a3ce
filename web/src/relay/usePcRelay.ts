// The PC end of the relay: runs the buttons that phones of the account press, answers with how each went,
// and passes the hub's run-state changes on to the phones.
import type { SupabaseClient } from '@supabase/supabase-js';
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../shell/bridge';
import type { RunState } from '../deck/deckTypes';
import { joinRelay, sendRelay, type RelayJoin, type RelaySignIn, type RelayStatus } from './relayChannel';
import { PressLedger } from './pressLedger';
import { parsePcBoundMessage, type RunStateMap } from './relayMessages';

export interface RelayButton {
  action_type: string;
  action_data: Record<string, unknown>;
  state_key: string;
}

export type RelayResolver = (buttonId: string) => Promise<RelayButton | null | undefined>;

export type RunAction = (args: {
  actionType: string;
  actionData: Record<string, unknown>;
  stateKey: string | null;
  buttonId: string;
}) => Promise<unknown>;

export type ListenStateChanged = (
  handler: (event: { payload: { key?: unknown; value?: unknown } }) => void,
) => Promise<() => void>;

export const BUTTON_NOT_FOUND = 'botón no encontrado';
export const NOT_A_VOLUME_BUTTON = 'ese botón no es de volumen';

export interface PcRelayDeps {
  client: SupabaseClient;
  runAction: RunAction;
  listenStateChanged: ListenStateChanged;
}

// One phone message: what to send back, if anything. The action comes only from the resolved button;
// whatever else the message carries is never looked at.
// A press whose id this PC end has seen already runs nothing and gets no second answer.
export async function answerPcMessage(
  payload: unknown,
  resolve: RelayResolver,
  runAction: RunAction,
  states: () => RunStateMap,
  presses: PressLedger = new PressLedger(),
): Promise<object | undefined> {
  const message = parsePcBoundMessage(payload);
  if (!message) return undefined;
  if (message.type === 'request_states') return { type: 'states', states: states() };
  if (message.type === 'execute_action' && message.press_id !== undefined && !presses.first(message.press_id)) return undefined;
  const buttonId = message.button_id;
  let ok = false;
  let error: string | null = null;
  const button = await resolve(buttonId);
  if (!button) {
    error = BUTTON_NOT_FOUND;
  } else if (message.type === 'set_volume' && button.action_type !== 'volume_set') {
    error = NOT_A_VOLUME_BUTTON;
  } else {
    const actionData = message.type === 'set_volume' ? { ...button.action_data, level: message.level } : button.action_data;
    try {
      await runAction({
        actionType: button.action_type,
        actionData,
        stateKey: button.state_key ? button.state_key : null,
        buttonId,
      });
      ok = true;
    } catch (e) {
      error = errorText(e);
    }
  }
  return { type: 'action_result', button_id: buttonId, ok, error };
}

export function usePcRelay(signIn: RelaySignIn | null, resolver: RelayResolver, deps: PcRelayDeps) {
  const [status, setStatus] = useState<RelayStatus>('disconnected');
  const [states, setStates] = useState<RunStateMap>({});
  const statesRef = useRef<RunStateMap>({});
  // Read afresh for every message, so the newest pages always serve.
  const resolverRef = useRef(resolver);
  resolverRef.current = resolver;
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const joinRef = useRef<RelayJoin | null>(null);
  const leaving = useRef<Promise<void>>(Promise.resolve());
  // Lives as long as the view, across rejoins: a press that arrives again after a reconnection is known.
  const presses = useRef(new PressLedger());

  const userId = signIn?.userId ?? null;
  const accessToken = signIn?.accessToken ?? null;
  // As at the phone end: a refreshed token reaches the open channel through the client.
  const tokenRef = useRef(accessToken);
  tokenRef.current = accessToken;
  const signedIn = accessToken !== null;
  useEffect(() => {
    const accessToken = tokenRef.current;
    if (!userId || !accessToken) {
      setStatus('disconnected');
      return;
    }
    const join = joinRelay(
      depsRef.current.client,
      { userId, accessToken },
      {
        presenceKey: 'pc',
        presence: { device: 'pc', name: 'PC' },
        onStatus: setStatus,
        onMessage: (payload) => {
          const { runAction } = depsRef.current;
          void answerPcMessage(payload, (id) => resolverRef.current(id), runAction, () => statesRef.current, presses.current).then(
            (answer) => {
              if (answer) sendRelay(join.channel(), answer);
            },
          );
        },
      },
      leaving.current,
    );
    joinRef.current = join;
    return () => {
      if (joinRef.current === join) joinRef.current = null;
      leaving.current = join.leave();
    };
  }, [userId, signedIn]);

  // The map lives as long as the view, across rejoins: it holds what changed since the view appeared.
  useEffect(() => {
    let alive = true;
    const stop = depsRef.current.listenStateChanged(({ payload }) => {
      if (!alive || typeof payload?.key !== 'string') return;
      const key = payload.key;
      const value = payload.value as RunState;
      // The hub repeats states that did not change (an integration publishes after every connection
      // attempt): a repeat is no news to the phones, and a new map would redraw the whole deck for nothing.
      if (statesRef.current[key] === value) return;
      statesRef.current = { ...statesRef.current, [key]: value };
      setStates(statesRef.current);
      sendRelay(joinRef.current?.channel() ?? null, { type: 'state_changed', key, value });
    });
    return () => {
      alive = false;
      void stop.then((unlisten) => unlisten());
    };
  }, []);

  return { status, states };
}
