-- Test schema of the marketplace database: the nine tables and two sequences that the
-- PostgreSQL back end reads and writes. In production these exist before the sidecar starts;
-- the sidecar never creates or migrates them. The column names and the types that the
-- statements bind and read are fixed by the statements; where they leave a type, a key or a
-- NULL rule open, the choice made here is noted beside it.

-- One row per listing. Columns the insert always fills are NOT NULL; the insert writes NULL
-- only into the optional members (category, condition, sku, quantity, shipping_info,
-- condition_details, seller_notes, the coordinates and the opt-out). attributes holds the
-- JSON null rather than SQL NULL for a listing without attributes.
CREATE TABLE listings (
  listing_id text PRIMARY KEY,
  owner_id text NOT NULL,
  schema_version text NOT NULL,
  category text,
  product_name text NOT NULL,
  "condition" text,
  price_currency text NOT NULL,
  price_amount double precision NOT NULL,  -- bound as double precision, read back as text
  country_code text NOT NULL,
  country_name text NOT NULL,
  city text NOT NULL,
  picture_urls jsonb NOT NULL,
  description text NOT NULL,
  attributes jsonb,
  status text NOT NULL,
  version bigint NOT NULL,
  create_idempotency_key text NOT NULL,
  sku text,
  quantity integer,  -- an unsigned 32-bit quantity stored with the same bits
  shipping_info jsonb,
  condition_details text,
  seller_notes text,
  listing_type text NOT NULL,
  latitude double precision,
  longitude double precision,
  geolocation_opt_out boolean
);
-- The seller join and the owner filter look listings up by owner.
CREATE INDEX listings_owner_id ON listings (owner_id);
-- The search's filters that can match few of many rows, each served by an index so that a
-- search finding little or nothing reads little: the city, compared as lower(city) (which
-- folds non-ASCII capitals only under a UTF-8 ctype), with the category that often comes with
-- it; the category, with the country and the price range that narrow it; the price range in
-- one currency; the country; the price range in any currency; the status, which a search for
-- a rare one (sold, archived) would otherwise read the whole table for.
CREATE INDEX listings_lower_city_category ON listings (lower(city), category);
CREATE INDEX listings_category_country_price ON listings (category, country_code, price_amount);
CREATE INDEX listings_currency_price ON listings (price_currency, price_amount);
CREATE INDEX listings_country_price ON listings (country_code, price_amount);
CREATE INDEX listings_price ON listings (price_amount);
CREATE INDEX listings_status ON listings (status);
-- The city with the listing type: only products have a category, so for a property or a
-- service in a big city the index above reads past every product of the city first.
CREATE INDEX listings_lower_city_type ON listings (lower(city), listing_type);
-- The near-me search reads the listings nearest the caller first: each listing's position as
-- the point (longitude, latitude), which this index hands out by their distance in that plane
-- from the caller's point. The search bounds the great-circle distance by that plane's to know
-- when it has read enough, and orders what it read by the great-circle distance. The index is
-- a space-partitioning tree, whose shape does not depend on the order in which listings come.
-- It holds the coordinates within the ranges of latitude and longitude (no NULL, NaN or
-- infinity), with the columns that a search without a condition on the listing itself reads,
-- so that such a search reads the index alone; the search reads those outside the ranges,
-- which the distance still places (normally none), from the partial index of them below, with
-- the same conditions as the search. NaN, which compares above every number, and infinite
-- coordinates stay out of both.
CREATE INDEX listings_position ON listings USING spgist (point(longitude, latitude))
  INCLUDE (listing_id, owner_id, latitude, longitude, geolocation_opt_out)
  WHERE latitude BETWEEN -90 AND 90 AND longitude BETWEEN -180 AND 180;
-- A near-me search whose conditions keep few of the listings nearest the caller, such as a city
-- or a country far from the caller, ends its reading nearest first early and reads the box around
-- the caller: these find the listings of the city or country inside it, not every one of them.
CREATE INDEX listings_lower_city_position ON listings (lower(city), latitude, longitude);
CREATE INDEX listings_country_position ON listings (country_code, latitude, longitude);
-- A near-me search that the index above does not serve (on a database without it, near a pole
-- or the antimeridian, or where the conditions keep too few of the listings nearest the caller)
-- computes the distance only of the listings inside latitude and longitude boxes around the
-- caller, which this index finds. The category and the country ride
-- along in it, so that a near-me search for one of them tests it on the index entries inside the
-- box: without them the planner ANDs the box with every entry of the category's or the
-- country's own index, tens of thousands at a million listings, which took longer than the whole
-- search.
CREATE INDEX listings_coordinates ON listings (latitude, longitude, category, country_code);
CREATE INDEX listings_coordinates_out_of_range ON listings (listing_id)
  WHERE (latitude NOT BETWEEN -90 AND 90 OR longitude NOT BETWEEN -180 AND 180)
    AND latitude > '-Infinity' AND latitude < 'Infinity'
    AND longitude > '-Infinity' AND longitude < 'Infinity';

-- At most one service row and one property row per listing, written with the listing and
-- removed with it.
CREATE TABLE service_listings (
  listing_id text PRIMARY KEY REFERENCES listings (listing_id) ON DELETE CASCADE,
  service_type text,
  hourly_rate double precision,
  project_rate double precision,
  qualifications jsonb,
  service_radius_km integer
);
-- The search's service-type filter.
CREATE INDEX service_listings_service_type ON service_listings (service_type);

CREATE TABLE property_listings (
  listing_id text PRIMARY KEY REFERENCES listings (listing_id) ON DELETE CASCADE,
  property_transaction_type text,
  property_sub_type text,
  area_sqm double precision,
  bedrooms integer,
  bathrooms integer,
  year_built integer,
  lot_size_sqm double precision,
  zoning text
);
-- The search's property filters on the kind of property and transaction, with the bedrooms
-- that often come with them.
CREATE INDEX property_listings_kind_bedrooms ON property_listings (property_transaction_type,
  property_sub_type, bedrooms);
-- The area and bathroom filters, so that a minimum or range that few properties meet reads few
-- of them.
CREATE INDEX property_listings_area ON property_listings (area_sqm);
CREATE INDEX property_listings_bathrooms ON property_listings (bathrooms);
-- The bedrooms alone, so that a minimum of bedrooms that few properties meet, without a
-- transaction type or kind of property, reads few of them.
CREATE INDEX property_listings_bedrooms ON property_listings (bedrooms);
-- The transaction type and the kind of property go together (few houses are let, say): the
-- statistics of their combinations tell the planner how few properties a pair leaves, so that
-- it reads them through the index above rather than scanning for a page it will not fill.
CREATE STATISTICS property_listings_kind (mcv) ON property_transaction_type, property_sub_type
  FROM property_listings;

-- One account per owner: the listing reads join accounts on owner_id and must find at most
-- one. The rating is numeric and read through its text form; the three times are timestamps
-- with time zone, read through their text form.
CREATE TABLE seller_accounts (
  seller_account_id text PRIMARY KEY,
  owner_id text NOT NULL UNIQUE,
  display_name text,
  trust_level text NOT NULL,
  seller_rating numeric,
  quota_override integer,
  listings_created integer NOT NULL DEFAULT 0,
  status text NOT NULL,
  hardware_fingerprint text,
  verified_at timestamptz,
  created_at timestamptz NOT NULL DEFAULT now(),
  updated_at timestamptz NOT NULL DEFAULT now()
);
-- The search compares the rating as double precision. The statistics of that expression tell
-- the planner how few accounts a high minimum rating leaves, so that it starts from them
-- rather than from the listings; no index is needed for that.
CREATE STATISTICS seller_accounts_rating ON ((seller_rating::double precision))
  FROM seller_accounts;

-- The unique key on negotiation_id serves the insert's ON CONFLICT (negotiation_id). No
-- foreign key to listings: the negotiation store does not require its listing to exist.
CREATE TABLE negotiations (
  negotiation_id text PRIMARY KEY,
  listing_id text NOT NULL,
  buyer_agent_id text NOT NULL,
  status text NOT NULL,
  offer_currency text NOT NULL,
  latest_offer_amount double precision NOT NULL,
  reservation_lease_id text,
  final_offer_amount double precision,
  offer_history jsonb NOT NULL,
  version bigint NOT NULL,
  open_idempotency_key text NOT NULL,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL
);

-- Lease numbers come from the sequence. The row lock on the listing keeps the store from
-- writing two active leases for one listing; the partial unique index refuses a second one
-- whatever writes it.
CREATE SEQUENCE reservation_lease_id_seq AS bigint;
CREATE TABLE reservation_leases (
  lease_id text PRIMARY KEY,
  negotiation_id text NOT NULL,
  listing_id text NOT NULL,
  reserved_by text NOT NULL,
  status text NOT NULL,
  expires_at timestamptz NOT NULL,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL
);
CREATE INDEX reservation_leases_listing_id ON reservation_leases (listing_id);
CREATE UNIQUE INDEX reservation_leases_one_active ON reservation_leases (listing_id)
  WHERE status = 'active';
CREATE INDEX reservation_leases_negotiation_id ON reservation_leases (negotiation_id);

-- Reveal numbers come from the sequence. negotiation_id is not unique: the store reads the
-- first reveal of a negotiation.
CREATE SEQUENCE contact_reveal_id_seq AS bigint;
CREATE TABLE contact_reveals (
  reveal_id text PRIMARY KEY,
  negotiation_id text NOT NULL,
  listing_id text NOT NULL,
  buyer_agent_id text NOT NULL,
  request_idempotency_key text NOT NULL,
  reveal_status text NOT NULL,
  revealed_phone_reference text,
  expires_at timestamptz,
  approved_at timestamptz,
  created_at timestamptz NOT NULL,
  updated_at timestamptz NOT NULL
);
CREATE INDEX contact_reveals_negotiation_id ON contact_reveals (negotiation_id);

-- Append-only; the table numbers its rows itself.
CREATE TABLE audit_events (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  entity_type text NOT NULL,
  entity_id text NOT NULL,
  action text NOT NULL,
  actor_subject text NOT NULL,
  actor_role text NOT NULL,
  scopes jsonb NOT NULL,
  request_id text,
  idempotency_key text,
  payload jsonb NOT NULL,
  created_at timestamptz NOT NULL
);

CREATE TABLE outbox_events (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  topic text NOT NULL,
  aggregate_type text NOT NULL,
  aggregate_id text NOT NULL,
  payload jsonb NOT NULL,
  available_at timestamptz NOT NULL,
  published_at timestamptz,
  attempt_count integer NOT NULL,
  created_at timestamptz NOT NULL
);
