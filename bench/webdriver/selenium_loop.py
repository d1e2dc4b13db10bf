#!/usr/bin/python3
"""The Selenium side of the webdriver benchmark: one session on the given
chromedriver; each "run" line on stdin times one Find Element (XPath) + Get
Element Text and prints the nanoseconds; "quit" ends the session."""
import sys
import time

from selenium import webdriver
from selenium.webdriver.common.by import By

url, page, xpath = sys.argv[1], sys.argv[2], sys.argv[3]
options = webdriver.ChromeOptions()
for arg in sys.argv[4:]:
    options.add_argument(arg)
options.page_load_strategy = "eager"
driver = webdriver.Remote(command_executor=url, options=options)
driver.get(page)
print("ready", flush=True)
for line in sys.stdin:
    if line.strip() != "run":
        break
    start = time.perf_counter_ns()
    text = driver.find_element(By.XPATH, xpath).text
    elapsed = time.perf_counter_ns() - start
    print(elapsed, text, flush=True)
driver.quit()
