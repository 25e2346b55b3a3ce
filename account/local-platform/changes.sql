-- Change capture for the local realtime service: every row change of a table in the publication
-- supabase_realtime is written to realtime.local_changes within the changing transaction, and its id is
-- announced on the notification channel realtime_local_changes once that transaction commits.
-- Idempotent: run after every migration so that newly published tables are captured too.

\set ON_ERROR_STOP on

create table if not exists realtime.local_changes (
  id bigserial primary key,
  schema_name text not null,
  table_name text not null,
  op text not null check (op in ('INSERT', 'UPDATE', 'DELETE')),
  record jsonb,
  old_record jsonb,
  committed_at timestamptz not null default now()
);
revoke all on realtime.local_changes from anon, authenticated;
grant select, delete on realtime.local_changes to service_role;

-- Runs with its owner's rights: the user whose write fired it has no access to the change log.
create or replace function realtime.local_capture_change() returns trigger
language plpgsql security definer
set search_path = pg_catalog, pg_temp
as $$
declare
  change_id bigint;
begin
  insert into realtime.local_changes (schema_name, table_name, op, record, old_record)
  values (
    tg_table_schema,
    tg_table_name,
    tg_op,
    case when tg_op = 'DELETE' then null else to_jsonb(new) end,
    case when tg_op = 'INSERT' then null else to_jsonb(old) end
  )
  returning id into change_id;
  -- Only the id travels in the notification: rows can exceed the notification size limit.
  perform pg_notify('realtime_local_changes', change_id::text);
  return null;
end
$$;
revoke all on function realtime.local_capture_change() from public;

do $$
declare
  t record;
begin
  for t in
    select p.schemaname, p.tablename
    from pg_publication_tables p
    where p.pubname = 'supabase_realtime'
      and not exists (
        select 1
        from pg_trigger g
        join pg_class c on c.oid = g.tgrelid
        join pg_namespace n on n.oid = c.relnamespace
        where g.tgname = 'local_realtime_capture' and n.nspname = p.schemaname and c.relname = p.tablename)
  loop
    execute format(
      'create trigger local_realtime_capture after insert or update or delete on %I.%I '
      'for each row execute function realtime.local_capture_change()',
      t.schemaname, t.tablename);
  end loop;
end
$$;
