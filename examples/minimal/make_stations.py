#!/usr/bin/env python3
"""Makes the station files of the minimal example: hourly air temperature,
precipitation, wind speed, relative air humidity and global radiation at
five stations in and around the catchment of make_grids.py, for the model
time of control.txt.

Temperature follows a seasonal cycle (coldest in mid-January, warmest in
late July), a diurnal cycle (minimum near sunrise, maximum mid-afternoon,
larger in summer), a lapse rate of 6.5 K per km and weather spells of a
few days (an autoregressive daily anomaly). Precipitation falls on wet days
drawn from a two-state Markov chain of wet and dry days (Richardson 1981);
on a wet day it rains during one or two showers, in summer mostly in the
afternoon, and stations higher up get more (8 % per 100 m). Values are
stamped with the hour at the start of each step (min_to_int_end = 60).
The pseudo-random weather is seeded, so the files come out the same on
every run.

Wind blows stronger on the crests and during the weather spells; the
relative humidity is high at night and on wet days; the global radiation is
the clear-sky radiation of the hour (transmissivity 0.7 at normal
incidence) at the site's sun position, dimmed to a quarter while it rains
and by a random cloud cover of the day.

Writes stations_temperature.dat, stations_precipitation.dat,
stations_wind_speed.dat, stations_air_humidity.dat and
stations_global_radiation.dat next to this script, and inflow_upstream.dat:
the discharge (m3/s) that enters the routing from upstream, a constant base
flow for now. Plain Python, no packages needed:  python3 make_stations.py

Longer runs take the last day of the records (until its 23 h) and the
directory to write to as arguments, such as a whole year:
    python3 make_stations.py 2004-12-31 /tmp/year
(a later last day draws other weather for the first months as well).
"""
import datetime
import math
import os
import random
import sys

START = datetime.datetime(2004, 1, 1, 0)
END = datetime.datetime(2004, 3, 31, 23)  # the last hour of the model time
if len(sys.argv) > 1:
    END = datetime.datetime.strptime(sys.argv[1], "%Y-%m-%d").replace(hour=23)

# name, x, y (m, UTM zone 32 north), altitude (m a.s.l.)
STATIONS = [
    ("Talboden", 463150.0, 5258250.0, 428.0),
    ("Mitte", 463300.0, 5259850.0, 560.0),
    ("Ostkamm", 464650.0, 5259700.0, 705.0),
    ("Westhang", 461750.0, 5259450.0, 640.0),
    ("Nordgrat", 462850.0, 5261250.0, 790.0),
]

rng = random.Random(2004)


def seasonal(doy):
    """Daily mean temperature at 500 m: 8.5 C mean, 9.5 K amplitude."""
    return 8.5 - 9.5 * math.cos(2.0 * math.pi * (doy - 18) / 366.0)


def diurnal(hour, doy):
    """Diurnal swing, minimum at 5 h, maximum at 15 h; wider in summer."""
    amplitude = 3.0 + 2.0 * math.sin(math.pi * (doy - 80) / 366.0) ** 2
    # A cosine with its peak at 15 h, its trough at 3 h; the warming until
    # the afternoon takes longer than the cooling of the night.
    phase = (hour - 5) / 10.0 if 5 <= hour <= 15 else (hour + 24 - 15) % 24 / 14.0 + 1.0
    return -amplitude * math.cos(math.pi * phase)


days = (END.date() - START.date()).days + 1
# Weather spells: daily anomaly with a memory of a few days.
anomaly = []
a = 0.0
for _ in range(days + 1):
    a = 0.7 * a + rng.gauss(0.0, 1.6)
    anomaly.append(a)

# Wet days (Markov chain) and their showers: (start hour, hours, mm/h at 500 m).
wet = []
state = False
for d in range(days):
    p = 0.62 if state else 0.28
    state = rng.random() < p
    wet.append(state)
showers = []
for d in range(days):
    doy = (START.date() + datetime.timedelta(days=d)).timetuple().tm_yday
    events = []
    if wet[d]:
        summer = math.sin(math.pi * (doy - 80) / 366.0) ** 2
        for _ in range(1 if rng.random() < 0.6 else 2):
            start = int(rng.triangular(0, 23, 15 if summer > 0.5 else 8))
            length = max(1, int(rng.expovariate(1.0 / (3.0 if summer > 0.5 else 4.0))))
            rate = rng.expovariate(1.0 / (0.6 + 2.0 * summer))
            events.append((start, length, rate))
    showers.append(events)


def rain(d, hour, altitude):
    total = 0.0
    for start, length, rate in showers[d]:
        if start <= hour < start + length:
            total += rate
    # Showers that run past midnight go on the next morning.
    if d > 0:
        for start, length, rate in showers[d - 1]:
            if start + length > 24 and hour < start + length - 24:
                total += rate
    return total * (1.0 + 0.08 * (altitude - 500.0) / 100.0)


LATITUDE, LONGITUDE, MERIDIAN = 47.5, 8.5, 15.0
clouds = [rng.random() for _ in range(days + 1)]


def sun_sine(doy, hour):
    """Sine of the sun's elevation at the middle of the hour (local time)."""
    decl = math.radians(-23.44 * math.cos(2.0 * math.pi * (doy + 10) / 365.0))
    solar = hour + 0.5 - (MERIDIAN - LONGITUDE) / 15.0
    angle = math.radians(15.0 * (solar - 12.0))
    lat = math.radians(LATITUDE)
    return math.sin(lat) * math.sin(decl) + math.cos(lat) * math.cos(decl) * math.cos(angle)


def header(f, title):
    f.write(title + "\n")
    f.write("altitude - - - " + " ".join("%.0f" % s[3] for s in STATIONS) + "\n")
    f.write("x - - - " + " ".join("%.0f" % s[1] for s in STATIONS) + "\n")
    f.write("y - - - " + " ".join("%.0f" % s[2] for s in STATIONS) + "\n")
    f.write("YYYY MM DD HH " + " ".join(s[0] for s in STATIONS) + "\n")


here = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.abspath(__file__))
names = ["temperature", "precipitation", "wind_speed", "air_humidity", "global_radiation"]
titles = ["air temperature (degrees C)", "precipitation (mm per hour)", "wind speed (m/s)",
          "relative air humidity (1/1)", "global radiation (Wh/m2 per hour)"]
files = [open(os.path.join(here, "stations_%s.dat" % n), "w") for n in names]
for f, title in zip(files, titles):
    header(f, title + ", hourly, stamped at the start of the hour")
t = START
while t <= END:
    d = (t.date() - START.date()).days
    doy = t.timetuple().tm_yday
    # The anomaly moves smoothly from one day to the next.
    w = t.hour / 24.0
    spell = (1.0 - w) * anomaly[d] + w * anomaly[d + 1]
    stamp = t.strftime("%Y %m %d %H")
    sine = sun_sine(doy, t.hour)
    columns = [[] for _ in names]
    for _, _, _, z in STATIONS:
        temp = seasonal(doy) + diurnal(t.hour, doy) + spell - 0.0065 * (z - 500.0)
        # Clouds while it rains damp the afternoon warmth.
        r = rain(d, t.hour, z)
        if r > 0.0:
            temp -= 1.5
        wind = 1.5 + 0.004 * (z - 428.0) + 0.6 * abs(spell)
        humid = min(1.0, 0.75 - 0.15 * sine + (0.2 if wet[d] else 0.0))
        beam = 1367.0 * 0.7 ** (1.0 / sine) * sine if sine > 0.02 else 0.0
        radiation = beam * (0.25 if r > 0.0 else 1.0 - 0.6 * clouds[d])
        columns[0].append("%.1f" % temp)
        columns[1].append("%.1f" % r)
        columns[2].append("%.1f" % wind)
        columns[3].append("%.2f" % humid)
        columns[4].append("%.1f" % radiation)
    for f, values in zip(files, columns):
        f.write(stamp + " " + " ".join(values) + "\n")
    t += datetime.timedelta(hours=1)
for f in files:
    f.close()

# The inflow from upstream: one value column after the date.
UPSTREAM_FLOW = 0.35  # m3/s
with open(os.path.join(here, "inflow_upstream.dat"), "w") as fi:
    fi.write("discharge from upstream (m3/s), hourly, stamped at the start of the hour\n")
    fi.write("YYYY MM DD HH Q\n")
    t = START
    while t <= END:
        fi.write(t.strftime("%Y %m %d %H") + " %.3f\n" % UPSTREAM_FLOW)
        t += datetime.timedelta(hours=1)
