-- Profiles, pages, buttons and devices of each account, with their access rules, the image buckets, the
-- change feed and the private relay channel. Runs unchanged on the hosted project and on a local cluster.

-- Every row belongs to one user. A child row repeats its owner and its foreign key includes the owner, so a
-- row can only hang under a parent of the same user: foreign-key checks do not go through row-level
-- security, and without the owner in the key anyone who learns an id could attach rows to someone else's
-- profile or page. Deleting a user, profile or page takes everything below it along.

create table public.decks (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  name text not null,
  position integer not null default 0,
  avatar_url text,
  unique (id, user_id)
);

create table public.pages (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  deck_id uuid not null,
  name text not null,
  rows integer not null default 3,
  cols integer not null default 3,
  position integer not null default 0,
  is_folder_page boolean default false,
  unique (id, user_id),
  foreign key (deck_id, user_id) references public.decks (id, user_id) on delete cascade
);

-- Content columns may be null: the pages map a missing value to its default, so an older or hand-edited
-- import still loads. No unique (page_id, position): swaps and imports write one row at a time.
create table public.buttons (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  page_id uuid not null,
  label text default '',
  icon text default '',
  color text default '#1e293b',
  action_type text default 'none',
  action_data jsonb default '{}'::jsonb,
  position integer not null default 0,
  image_path text,
  image_mode text default 'cover' check (image_mode is null or image_mode in ('cover', 'icon')),
  state_key text,
  foreign key (page_id, user_id) references public.pages (id, user_id) on delete cascade
);

create table public.devices (
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  kind text not null,
  name text not null,
  platform text not null,
  last_seen_at timestamptz not null default now(),
  primary key (user_id, kind, name)
);

create index decks_user_position on public.decks (user_id, position);
create index pages_user_position on public.pages (user_id, position);
create index pages_deck_user on public.pages (deck_id, user_id);
create index buttons_page_position on public.buttons (page_id, position);
create index buttons_page_user on public.buttons (page_id, user_id);
create index buttons_user on public.buttons (user_id);

-- Access: signed-in users reach their own rows only; anonymous callers reach nothing

revoke all on public.decks, public.pages, public.buttons, public.devices from anon;
revoke all on public.decks, public.pages, public.buttons, public.devices from authenticated;
grant select, insert, update, delete on public.decks, public.pages, public.buttons, public.devices
  to authenticated;

alter table public.decks enable row level security;
alter table public.pages enable row level security;
alter table public.buttons enable row level security;
alter table public.devices enable row level security;

create policy decks_own_select on public.decks for select to authenticated
  using (user_id = (select auth.uid()));
create policy decks_own_insert on public.decks for insert to authenticated
  with check (user_id = (select auth.uid()));
create policy decks_own_update on public.decks for update to authenticated
  using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));
create policy decks_own_delete on public.decks for delete to authenticated
  using (user_id = (select auth.uid()));

create policy pages_own_select on public.pages for select to authenticated
  using (user_id = (select auth.uid()));
create policy pages_own_insert on public.pages for insert to authenticated
  with check (user_id = (select auth.uid()));
create policy pages_own_update on public.pages for update to authenticated
  using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));
create policy pages_own_delete on public.pages for delete to authenticated
  using (user_id = (select auth.uid()));

create policy buttons_own_select on public.buttons for select to authenticated
  using (user_id = (select auth.uid()));
create policy buttons_own_insert on public.buttons for insert to authenticated
  with check (user_id = (select auth.uid()));
create policy buttons_own_update on public.buttons for update to authenticated
  using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));
create policy buttons_own_delete on public.buttons for delete to authenticated
  using (user_id = (select auth.uid()));

-- The device upsert needs both the insert and the update rule.
create policy devices_own_select on public.devices for select to authenticated
  using (user_id = (select auth.uid()));
create policy devices_own_insert on public.devices for insert to authenticated
  with check (user_id = (select auth.uid()));
create policy devices_own_update on public.devices for update to authenticated
  using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));
create policy devices_own_delete on public.devices for delete to authenticated
  using (user_id = (select auth.uid()));

-- Image buckets: anyone may read through the public address; a user writes only under "<user id>/"

insert into storage.buckets (id, name, public)
values ('button-images', 'button-images', true), ('deck-avatars', 'deck-avatars', true)
on conflict (id) do nothing;

-- Select, update and delete are needed too: replacing a profile picture is an upsert.
create policy quorvane_images_own_folder_select on storage.objects for select to authenticated
  using (bucket_id in ('button-images', 'deck-avatars')
         and (storage.foldername(name))[1] = (select auth.uid())::text);
create policy quorvane_images_own_folder_insert on storage.objects for insert to authenticated
  with check (bucket_id in ('button-images', 'deck-avatars')
              and (storage.foldername(name))[1] = (select auth.uid())::text);
create policy quorvane_images_own_folder_update on storage.objects for update to authenticated
  using (bucket_id in ('button-images', 'deck-avatars')
         and (storage.foldername(name))[1] = (select auth.uid())::text)
  with check (bucket_id in ('button-images', 'deck-avatars')
              and (storage.foldername(name))[1] = (select auth.uid())::text);
create policy quorvane_images_own_folder_delete on storage.objects for delete to authenticated
  using (bucket_id in ('button-images', 'deck-avatars')
         and (storage.foldername(name))[1] = (select auth.uid())::text);

-- Change feed "deck:<user id>"
-- The whole old row travels with updates and deletes, so a delete still carries user_id and reaches the
-- subscribers filtered on it.

alter table public.decks replica identity full;
alter table public.pages replica identity full;
alter table public.buttons replica identity full;
alter publication supabase_realtime add table public.decks, public.pages, public.buttons;

-- Relay channel "account:<user id>": private; only that user may join, receive, send and track presence

create policy quorvane_account_channel_receive on realtime.messages for select to authenticated
  using (realtime.topic() = 'account:' || (select auth.uid())::text
         and realtime.messages.extension in ('broadcast', 'presence'));
create policy quorvane_account_channel_send on realtime.messages for insert to authenticated
  with check (realtime.topic() = 'account:' || (select auth.uid())::text
              and realtime.messages.extension in ('broadcast', 'presence'));
